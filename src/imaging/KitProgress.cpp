#include "imaging/KitProgress.h"

#include <algorithm>

void KitProgress::Report(std::uint64_t nDone, std::uint64_t nTotal)
{
    if (nTotal == 0)
        return;
    const std::uint32_t nNew =
        nDone >= nTotal ? 1000
                        : static_cast<std::uint32_t>(static_cast<double>(nDone) * 1000 / nTotal);
    std::uint32_t nOld = nPermille.load(std::memory_order_relaxed);
    while (nNew > nOld && !nPermille.compare_exchange_weak(nOld, nNew, std::memory_order_relaxed)) {
    }
}

CKitProgressStream::CKitProgressStream(CKitStream& inner, KitProgress& progress)
    : m_inner(inner), m_progress(progress), m_nSize(inner.Size())
{
}

std::size_t CKitProgressStream::Read(void* pDst, std::size_t n)
{
    if (m_progress.Cancelled())
        return 0;
    // The bytes read so far, not the position: a decoder may read the end of a file first.
    const std::size_t nGot = m_inner.Read(pDst, n);
    m_nRead += nGot;
    m_progress.Report(std::min(m_nRead, m_nSize), m_nSize);
    return nGot;
}
