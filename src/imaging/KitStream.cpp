/*
 * Gives the codecs the same read, write and seek calls over a stdio file or over bytes in memory.
 * Both ways of opening a file end in one shared check that leaves the handle null on failure, and
 * the other file calls test that handle first. The memory stream chooses between its span and its
 * growing buffer by a flag set at construction, and its reads and writes share one position.
 */
#include "imaging/KitStream.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

CKitFileStream::~CKitFileStream()
{
    // Errors are lost here, so a writer must call Close itself to learn whether its last buffered
    // bytes got out.
    if (m_pFile)
        std::fclose(m_pFile);
}

bool CKitFileStream::Open(const std::string& strPath, const char* szMode)
{
    Close();
    m_strError.clear();
    m_pFile = std::fopen(strPath.c_str(), szMode);
    return Opened();
}

bool CKitFileStream::Adopt(int fd, const char* szMode)
{
    Close();
    m_strError.clear();
    m_pFile = fdopen(fd, szMode);
    if (!m_pFile) {
        // A failed fdopen leaves the descriptor open, and close may overwrite the errno that
        // Opened turns into the reason.
        const int nErrno = errno;
        close(fd);
        errno = nErrno;
    }
    return Opened();
}

bool CKitFileStream::Opened()
{
    if (!m_pFile) {
        m_strError = std::strerror(errno);
        return false;
    }
    struct stat st {
    };
    // Opening a folder for reading can succeed and fail only at the first read, so it is refused
    // here.
    if (fstat(fileno(m_pFile), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        m_strError = std::strerror(EISDIR);
        return false;
    }
    // Large reads and writes bypass the buffer; the buffer serves header-sized calls.
    std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool CKitFileStream::Close()
{
    if (!m_pFile)
        return true;
    bool bOk = std::fflush(m_pFile) == 0;
    if (!bOk)
        m_strError = std::strerror(errno);
    // The handle is released even after a failed flush, and the first error's text is kept.
    if (std::fclose(m_pFile) != 0 && bOk) {
        m_strError = std::strerror(errno);
        bOk = false;
    }
    m_pFile = nullptr;
    return bOk;
}

std::size_t CKitFileStream::Read(void* pDst, std::size_t n)
{
    return m_pFile ? std::fread(pDst, 1, n, m_pFile) : 0;
}

bool CKitFileStream::Write(const void* pSrc, std::size_t n)
{
    if (!m_pFile)
        return false;
    if (std::fwrite(pSrc, 1, n, m_pFile) == n)
        return true;
    m_strError = std::strerror(errno);
    return false;
}

bool CKitFileStream::Seek(std::uint64_t nPos)
{
    // The bound keeps the cast to a signed offset from turning negative.
    return m_pFile && nPos <= static_cast<std::uint64_t>(INT64_MAX) &&
           fseeko(m_pFile, static_cast<off_t>(nPos), SEEK_SET) == 0;
}

std::uint64_t CKitFileStream::Tell() const
{
    if (!m_pFile)
        return 0;
    const off_t n = ftello(m_pFile);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::uint64_t CKitFileStream::Size() const
{
    struct stat st {
    };
    if (!m_pFile || fstat(fileno(m_pFile), &st) != 0 || st.st_size < 0)
        return 0;
    // Bytes still in the stdio buffer are not counted until they are flushed.
    return static_cast<std::uint64_t>(st.st_size);
}

bool CKitFileStream::Flush()
{
    if (m_pFile && std::fflush(m_pFile) != 0) {
        m_strError = std::strerror(errno);
        return false;
    }
    return m_pFile != nullptr;
}

CKitMemoryStream::CKitMemoryStream(std::span<const std::uint8_t> data)
    : m_aReadOnly(data), m_bWritable(false)
{
}

std::span<const std::uint8_t> CKitMemoryStream::Data() const
{
    return m_bWritable ? std::span<const std::uint8_t>(m_aWritten) : m_aReadOnly;
}

std::uint64_t CKitMemoryStream::Size() const
{
    return Data().size();
}

std::size_t CKitMemoryStream::Read(void* pDst, std::size_t n)
{
    const auto data = Data();
    // This test comes before the subtraction, which would wrap around for a writer positioned past
    // the end.
    if (m_nPos >= data.size())
        return 0;
    const std::size_t nAvail = static_cast<std::size_t>(data.size() - m_nPos);
    const std::size_t nCount = n < nAvail ? n : nAvail;
    if (nCount)
        std::memcpy(pDst, data.data() + m_nPos, nCount);
    m_nPos += nCount;
    return nCount;
}

bool CKitMemoryStream::Write(const void* pSrc, std::size_t n)
{
    if (!m_bWritable)
        return false;
    // Returning early means an empty write after a seek past the end does not grow the buffer.
    if (n == 0)
        return true;
    // With 4 bytes held and the position at 10, writing 2 gives 12 bytes, and resize zeroes bytes
    // 4 to 9.
    const std::uint64_t nEnd = m_nPos + n;
    if (nEnd > m_aWritten.size())
        m_aWritten.resize(static_cast<std::size_t>(nEnd));
    std::memcpy(m_aWritten.data() + m_nPos, pSrc, n);
    m_nPos = nEnd;
    return true;
}

bool CKitMemoryStream::Seek(std::uint64_t nPos)
{
    // A writer may seek past the end (the gap reads as zero once written over).
    if (!m_bWritable && nPos > m_aReadOnly.size())
        return false;
    m_nPos = nPos;
    return true;
}
