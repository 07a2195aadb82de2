#include "imaging/KitBuffer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Below this a block comes from the heap; above it, a fresh mapping.
constexpr std::size_t MAP_THRESHOLD = std::size_t{1} << 20;

std::atomic<std::size_t> s_nLiveBytes{0};

} // namespace

std::size_t CKitBuffer::LiveBytes()
{
    return s_nLiveBytes.load(std::memory_order_relaxed);
}

std::shared_ptr<CKitBuffer> CKitBuffer::Allocate(std::size_t n)
{
    return Make(n, true);
}

std::shared_ptr<CKitBuffer> CKitBuffer::AllocateForOverwrite(std::size_t n)
{
    return Make(n, false);
}

std::shared_ptr<CKitBuffer> CKitBuffer::Make(std::size_t n, bool bZero)
{
    std::shared_ptr<CKitBuffer> pBuffer(new (std::nothrow) CKitBuffer);
    if (!pBuffer)
        return nullptr;
    if (n == 0)
        n = 1;
    if (n < MAP_THRESHOLD) {
        void* p = bZero ? std::calloc(n, 1) : std::malloc(n);
        if (!p)
            return nullptr;
        pBuffer->m_pData = static_cast<std::uint8_t*>(p);
        pBuffer->m_nSize = n;
        s_nLiveBytes.fetch_add(n, std::memory_order_relaxed);
        return pBuffer;
    }
    // Map 2 MiB more than needed, then trim both ends so the block starts on a huge-page
    // boundary. Fresh anonymous pages read as zero, so no clearing is needed either way.
    std::size_t nRounded = 0;
    if (n > SIZE_MAX - 2 * HUGE_PAGE)
        return nullptr;
    nRounded = (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::size_t nMap = nRounded + HUGE_PAGE;
    void* pMap = mmap(nullptr, nMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED)
        return nullptr;
    auto nStart = reinterpret_cast<std::uintptr_t>(pMap);
    const std::uintptr_t nAligned = (nStart + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (nAligned > nStart)
        munmap(pMap, nAligned - nStart);
    const std::uintptr_t nTail = nAligned + nRounded;
    const std::uintptr_t nMapEnd = nStart + nMap;
    if (nMapEnd > nTail)
        munmap(reinterpret_cast<void*>(nTail), nMapEnd - nTail);
    madvise(reinterpret_cast<void*>(nAligned), nRounded, MADV_HUGEPAGE);
    pBuffer->m_pMapping = reinterpret_cast<void*>(nAligned);
    pBuffer->m_nMappingSize = nRounded;
    pBuffer->m_pData = reinterpret_cast<std::uint8_t*>(nAligned);
    pBuffer->m_nSize = n;
    s_nLiveBytes.fetch_add(n, std::memory_order_relaxed);
    return pBuffer;
}

void CKitBuffer::ShrinkTo(std::size_t n)
{
    if (n == 0 || n >= m_nSize)
        return;
    s_nLiveBytes.fetch_sub(m_nSize - n, std::memory_order_relaxed);
    m_nSize = n;
    if (!m_pMapping)
        return;
    const std::size_t nPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t nKeep = (n + nPage - 1) / nPage * nPage;
    if (nKeep < m_nMappingSize &&
        munmap(static_cast<std::uint8_t*>(m_pMapping) + nKeep, m_nMappingSize - nKeep) == 0)
        m_nMappingSize = nKeep;
}

CKitBuffer::~CKitBuffer()
{
    s_nLiveBytes.fetch_sub(m_nSize, std::memory_order_relaxed);
    if (m_pMapping)
        munmap(m_pMapping, m_nMappingSize);
    else
        std::free(m_pData);
}

// Blocks below this come from the heap, which keeps them when they are freed; it is the largest
// the C library allows, and a band of a large picture's library buffers fits in it.
constexpr int HEAP_BLOCK_LIMIT = 32 << 20;
// The heap keeps up to this much freed memory at its top: a band's worth of a library's
// buffers for a picture at the kit's default limit.
constexpr int HEAP_KEPT_BYTES = 512 << 20;

void KitKeepFreedHeapForDecodes()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, HEAP_BLOCK_LIMIT);
    mallopt(M_TRIM_THRESHOLD, HEAP_KEPT_BYTES);
#endif
}

void KitReleaseFreedHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void KitAdviseHugePages(void* p, std::size_t n)
{
    const auto nStart = reinterpret_cast<std::uintptr_t>(p);
    if (n < HUGE_PAGE || nStart > UINTPTR_MAX - n)
        return;
    const std::uintptr_t nFirst = (nStart + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1};
    const std::uintptr_t nEnd = (nStart + n) & ~std::uintptr_t{HUGE_PAGE - 1};
    if (nEnd > nFirst)
        madvise(reinterpret_cast<void*>(nFirst), nEnd - nFirst, MADV_HUGEPAGE);
}
