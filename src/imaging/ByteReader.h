#pragma once
// Buffered, bounds-checked reading and writing of a CKitStream. Every read returns false
// (or -1 from Get) when the stream cannot supply the bytes, so no codec reads past the end.

#include "imaging/ByteOrder.h"
#include "imaging/KitStream.h"

#include <cstdint>
#include <memory>
#include <span>

class CByteReader
{
public:
    explicit CByteReader(CKitStream& in);
    CByteReader(const CByteReader&) = delete;
    CByteReader& operator=(const CByteReader&) = delete;

    // Reads exactly n bytes; on a short read copies what arrived and returns false.
    bool Read(void* pDst, std::size_t n);
    // Reads up to n bytes and returns how many arrived.
    std::size_t ReadSome(void* pDst, std::size_t n);
    // Next byte, or -1 at the end of the stream.
    int Get()
    {
        if (m_nPos < m_nEnd)
            return m_aBuffer[m_nPos++];
        return Refill() ? m_aBuffer[m_nPos++] : -1;
    }

    bool U8(std::uint8_t& v);
    bool U16LE(std::uint16_t& v) { return Load(v, &LoadU16LE); }
    bool U16BE(std::uint16_t& v) { return Load(v, &LoadU16BE); }
    bool U32LE(std::uint32_t& v) { return Load(v, &LoadU32LE); }
    bool U32BE(std::uint32_t& v) { return Load(v, &LoadU32BE); }

    bool Skip(std::uint64_t n);
    bool Seek(std::uint64_t nPos); // absolute position in the stream
    std::uint64_t Tell() const;
    // Bytes between the current position and the end of the stream.
    std::uint64_t Remaining() const;
    // The progress following the stream read, if any.
    KitProgress* Progress() const { return m_in.Progress(); }

private:
    bool Refill();
    // On a short read v is left alone.
    template <typename T> bool Load(T& v, T (*pLoad)(const std::uint8_t*))
    {
        std::uint8_t b[sizeof(T)];
        if (!Read(b, sizeof b))
            return false;
        v = pLoad(b);
        return true;
    }

    static constexpr std::size_t BUFFER_BYTES = 1 << 16;
    CKitStream& m_in;
    std::unique_ptr<std::uint8_t[]> m_aBuffer;
    std::size_t m_nPos = 0;
    std::size_t m_nEnd = 0;
    std::uint64_t m_nBufferStart = 0; // stream position of m_aBuffer[0]
    std::uint64_t m_nSize = 0;
};

// Buffered writing; the first failure sticks, so a codec may check once at the end.
class CByteWriter
{
public:
    explicit CByteWriter(CKitStream& out);
    CByteWriter(const CByteWriter&) = delete;
    CByteWriter& operator=(const CByteWriter&) = delete;

    bool Write(const void* pSrc, std::size_t n);
    bool Write(std::span<const std::uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }
    bool U8(std::uint8_t v) { return Write(&v, 1); }
    bool U16LE(std::uint16_t v) { return Store(v, &StoreU16LE); }
    bool U16BE(std::uint16_t v) { return Store(v, &StoreU16BE); }
    bool U32LE(std::uint32_t v) { return Store(v, &StoreU32LE); }
    bool U32BE(std::uint32_t v) { return Store(v, &StoreU32BE); }
    // Empties the buffer into the stream and flushes it; false if any write failed.
    bool Finish();
    bool Ok() const { return m_bOk; }

private:
    bool Drain();
    template <typename T> bool Store(T v, void (*pStore)(std::uint8_t*, T))
    {
        std::uint8_t b[sizeof(T)];
        pStore(b, v);
        return Write(b, sizeof b);
    }

    static constexpr std::size_t BUFFER_BYTES = 1 << 16;
    CKitStream& m_out;
    std::unique_ptr<std::uint8_t[]> m_aBuffer;
    std::size_t m_nUsed = 0;
    bool m_bOk = true;
};
