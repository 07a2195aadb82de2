#pragma once
// How far a decode has come and whether it should stop, shared between the thread that
// decodes and the one that waits for it.

#include "imaging/KitStream.h"

#include <atomic>
#include <cstdint>
#include <functional>

class CKitImage;

struct KitProgress {
    // Raised by the waiting side; the decode then stops at its next row or read and fails.
    std::atomic<bool> bCancel{false};
    // Share of the file read so far, in thousandths; it only grows.
    std::atomic<std::uint32_t> nPermille{0};

    bool Cancelled() const { return bCancel.load(std::memory_order_relaxed); }
    void Cancel() { bCancel.store(true, std::memory_order_relaxed); }
    // Called on the decoding thread by decoders that make rows top down, as rows come out:
    // the image being decoded and how many of its rows from the top are final. It may read
    // those rows, and must neither keep the image nor touch anything else of it.
    std::function<void(const CKitImage&, std::uint32_t)> onRows;
    // Set by the waiting side to have a large single-scan JPEG also decoded reduced beside the
    // full decode, so that the whole picture can show before its rows have come: called at
    // most once, on that decode's thread, with the reduced picture and the full one's size.
    // It may read the picture, and must neither keep it nor touch anything else of it.
    std::function<void(const CKitImage&, std::uint32_t, std::uint32_t)> onReduced;
    // The size the reduced picture should fill, and the smallest picture worth one.
    std::uint32_t nReducedWidth = 0;
    std::uint32_t nReducedHeight = 0;
    std::uint64_t nReducedMinPixels = 0;

    // Records done of total; a smaller share than one already recorded changes nothing.
    void Report(std::uint64_t nDone, std::uint64_t nTotal);
    void RowsDone(const CKitImage& image, std::uint32_t nRowsFromTop) const
    {
        if (onRows)
            onRows(image, nRowsFromTop);
    }
};

// The text of a decode stopped by its progress's cancel flag.
inline constexpr const char TEXT_READ_CANCELLED[] = "Reading was cancelled";

// Reads through another stream, reporting the bytes read as progress. Once the progress is
// cancelled it gives no more bytes, so any decoder ends soon as it would at a short file;
// decoders that can stop sooner ask Progress() between rows.
class CKitProgressStream final : public CKitStream
{
public:
    CKitProgressStream(CKitStream& inner, KitProgress& progress);

    std::size_t Read(void* pDst, std::size_t n) override;
    bool Write(const void* pSrc, std::size_t n) override { return m_inner.Write(pSrc, n); }
    bool Seek(std::uint64_t nPos) override { return m_inner.Seek(nPos); }
    std::uint64_t Tell() const override { return m_inner.Tell(); }
    std::uint64_t Size() const override { return m_nSize; }
    KitProgress* Progress() const override { return &m_progress; }

private:
    CKitStream& m_inner;
    KitProgress& m_progress;
    std::uint64_t m_nSize;
    std::uint64_t m_nRead = 0;
};
