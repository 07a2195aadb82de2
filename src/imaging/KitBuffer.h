#pragma once
// Zeroed byte blocks for pixels, alpha and masks. Large blocks are mapped fresh from the
// system, aligned to 2 MiB and advised for transparent huge pages, so that a 256 MiB image
// costs a few dozen page faults instead of 65536, and pages nobody writes are never touched.

#include <cstddef>
#include <cstdint>
#include <memory>

class CKitBuffer
{
public:
    // A zero-filled block of n bytes, or null when memory cannot be had.
    static std::shared_ptr<CKitBuffer> Allocate(std::size_t n);
    // A block of n bytes with unspecified content (for callers that fill every byte).
    static std::shared_ptr<CKitBuffer> AllocateForOverwrite(std::size_t n);

    // Bytes held by all live blocks of the process, as their sizes say.
    static std::size_t LiveBytes();

    ~CKitBuffer();
    CKitBuffer(const CKitBuffer&) = delete;
    CKitBuffer& operator=(const CKitBuffer&) = delete;

    std::uint8_t* Data() { return m_pData; }
    const std::uint8_t* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }
    // Keeps the first n bytes (n <= Size()); whole pages behind them go back to the system.
    void ShrinkTo(std::size_t n);

private:
    CKitBuffer() = default;
    static std::shared_ptr<CKitBuffer> Make(std::size_t n, bool bZero);

    std::uint8_t* m_pData = nullptr;
    std::size_t m_nSize = 0;
    void* m_pMapping = nullptr; // non-null when the block was mapped rather than heap-allocated
    std::size_t m_nMappingSize = 0;
};

// Codec libraries allocate and free buffers of megabytes band after band (a decode in rows,
// tiles or strips). By default the C library hands such blocks back to the system as soon as
// they are freed, and every band faults them in again: several times the decode itself for a
// large picture. A program calls this once at start to keep them for the next band instead.
void KitKeepFreedHeapForDecodes();
// Hands back to the system what the heap kept after a decode finished; a program that stays
// open calls it when a read is done.
void KitReleaseFreedHeap();
// Asks for huge pages in the 2 MiB-aligned part of [p, p + n), memory allocated and not yet
// touched: a large buffer about to be filled then faults in a few steps instead of one per
// 4 KiB page (a 20 MB file read into memory: 80 ms before, 22 ms after). Does nothing where
// the system has no such pages.
void KitAdviseHugePages(void* p, std::size_t n);
