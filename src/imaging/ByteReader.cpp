/*
 * Puts a buffer of 65536 bytes between the codecs and a CKitStream, one class for each direction.
 * The reader's typed reads go through Get or Read and ReadSome, which call Refill when the buffer
 * runs dry. The writer collects bytes until Drain passes them on, and Finish must end the writing.
 * While a reader or writer is in use, the stream's own position differs from the logical one, so
 * nothing else should move it.
 */
#include "imaging/ByteReader.h"

#include <cstring>

// Positions start at in.Tell(), so they stay absolute in a stream already partly read. The size is
// taken once, here.
CByteReader::CByteReader(CKitStream& in)
    : m_in(in), m_aBuffer(new std::uint8_t[BUFFER_BYTES]), m_nBufferStart(in.Tell()),
      m_nSize(in.Size())
{
}

bool CByteReader::Refill()
{
    // Steps past the old buffer before m_nEnd is overwritten. Unread bytes would be lost, so
    // callers use up the buffer first.
    m_nBufferStart += m_nEnd;
    m_nPos = 0;
    m_nEnd = m_in.Read(m_aBuffer.get(), BUFFER_BYTES);
    return m_nEnd > 0;
}

std::size_t CByteReader::ReadSome(void* pDst, std::size_t n)
{
    auto* pOut = static_cast<std::uint8_t*>(pDst);
    std::size_t nDone = 0;
    const std::size_t nBuffered = m_nEnd - m_nPos;
    if (nBuffered) {
        const std::size_t nTake = n < nBuffered ? n : nBuffered;
        std::memcpy(pOut, m_aBuffer.get() + m_nPos, nTake);
        m_nPos += nTake;
        nDone = nTake;
    }
    if (nDone == n)
        return nDone;
    // With 100 bytes buffered and n = 70000, 100 are copied above and 69900 go direct. The buffer
    // is left empty at the new position, which keeps Tell right.
    if (n - nDone >= BUFFER_BYTES) {
        // Large reads go straight into the caller's memory.
        m_nBufferStart += m_nEnd;
        m_nPos = m_nEnd = 0;
        const std::size_t nGot = m_in.Read(pOut + nDone, n - nDone);
        m_nBufferStart += nGot;
        return nDone + nGot;
    }
    // Loops because one refill may bring fewer bytes than are still wanted.
    while (nDone < n && Refill()) {
        const std::size_t nTake = (n - nDone) < m_nEnd ? (n - nDone) : m_nEnd;
        std::memcpy(pOut + nDone, m_aBuffer.get(), nTake);
        m_nPos = nTake;
        nDone += nTake;
    }
    return nDone;
}

bool CByteReader::Read(void* pDst, std::size_t n)
{
    return ReadSome(pDst, n) == n;
}

bool CByteReader::U8(std::uint8_t& v)
{
    const int c = Get();
    if (c < 0)
        return false;
    v = static_cast<std::uint8_t>(c);
    return true;
}

bool CByteReader::U16LE(std::uint16_t& v)
{
    std::uint8_t b[2];
    if (!Read(b, 2))
        return false;
    v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool CByteReader::U16BE(std::uint16_t& v)
{
    std::uint8_t b[2];
    if (!Read(b, 2))
        return false;
    v = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool CByteReader::U32LE(std::uint32_t& v)
{
    std::uint8_t b[4];
    if (!Read(b, 4))
        return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool CByteReader::U32BE(std::uint32_t& v)
{
    std::uint8_t b[4];
    if (!Read(b, 4))
        return false;
    v = (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return true;
}

std::uint64_t CByteReader::Tell() const
{
    return m_nBufferStart + m_nPos;
}

std::uint64_t CByteReader::Remaining() const
{
    const std::uint64_t nPos = Tell();
    // Avoids unsigned wrap-around if the position has passed the size taken at construction.
    return nPos < m_nSize ? m_nSize - nPos : 0;
}

bool CByteReader::Seek(std::uint64_t nPos)
{
    if (nPos > m_nSize)
        return false;
    // The buffer's end counts as inside: the stream already stands there, and the next read
    // refills.
    if (nPos >= m_nBufferStart && nPos <= m_nBufferStart + m_nEnd) {
        m_nPos = static_cast<std::size_t>(nPos - m_nBufferStart);
        return true;
    }
    if (!m_in.Seek(nPos))
        return false;
    m_nBufferStart = nPos;
    m_nPos = m_nEnd = 0;
    return true;
}

bool CByteReader::Skip(std::uint64_t n)
{
    // Checking against Remaining first also keeps Tell() + n from overflowing.
    if (n > Remaining())
        return false;
    return Seek(Tell() + n);
}

CByteWriter::CByteWriter(CKitStream& out) : m_out(out), m_aBuffer(new std::uint8_t[BUFFER_BYTES]) {}

bool CByteWriter::Drain()
{
    if (m_nUsed && m_bOk)
        m_bOk = m_out.Write(m_aBuffer.get(), m_nUsed);
    // The buffer is emptied even after a failure; m_bOk then blocks all later writes.
    m_nUsed = 0;
    return m_bOk;
}

bool CByteWriter::Write(const void* pSrc, std::size_t n)
{
    if (!m_bOk)
        return false;
    // With 65530 bytes used and n = 10, only 6 fit, so the buffer is drained first. Draining
    // before a large direct write also keeps the bytes in order.
    if (n > BUFFER_BYTES - m_nUsed) {
        if (!Drain())
            return false;
        if (n >= BUFFER_BYTES)
            return m_bOk = m_out.Write(pSrc, n);
    }
    std::memcpy(m_aBuffer.get() + m_nUsed, pSrc, n);
    m_nUsed += n;
    return true;
}

bool CByteWriter::U16LE(std::uint16_t v)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return Write(b, 2);
}

bool CByteWriter::U16BE(std::uint16_t v)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return Write(b, 2);
}

bool CByteWriter::U32LE(std::uint32_t v)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    return Write(b, 4);
}

bool CByteWriter::U32BE(std::uint32_t v)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return Write(b, 4);
}

bool CByteWriter::Finish()
{
    // The destructor writes nothing, so the last buffered bytes reach the stream only through
    // here. A failed flush sticks in m_bOk too.
    return Drain() && (m_bOk = m_out.Flush());
}
