#include "document/JpegBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// Reads nSize bytes at nOffset; false on an error or at an early end.
bool ReadAt(int fd, std::uint8_t* pDst, std::size_t nSize, std::uint64_t nOffset)
{
    while (nSize > 0) {
        const ssize_t n = ::pread(fd, pDst, nSize, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pDst += n;
        nSize -= static_cast<std::size_t>(n);
        nOffset += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

CJpegBytes::CJpegBytes(std::vector<std::uint8_t> aBytes)
    : m_pBytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(aBytes))),
      m_nSize(m_pBytes->size())
{
}

CJpegBytes::CJpegBytes(int fdParked, std::uint64_t nSize) : m_fd(fdParked), m_nSize(nSize) {}

CJpegBytes::~CJpegBytes()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<const std::vector<std::uint8_t>> CJpegBytes::Load() const
{
    if (m_pBytes)
        return m_pBytes;
    try {
        auto pBytes = std::make_shared<std::vector<std::uint8_t>>(m_nSize);
        if (!ReadAt(m_fd, pBytes->data(), pBytes->size(), 0))
            return nullptr;
        return pBytes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::vector<std::uint8_t> CJpegBytes::Head(std::size_t nMax) const
{
    const std::size_t nHead = static_cast<std::size_t>(std::min<std::uint64_t>(nMax, m_nSize));
    if (m_pBytes)
        return std::vector<std::uint8_t>(m_pBytes->begin(), m_pBytes->begin() + nHead);
    std::vector<std::uint8_t> aHead(nHead);
    if (!ReadAt(m_fd, aHead.data(), aHead.size(), 0))
        aHead.clear();
    return aHead;
}

int OpenParkingFile()
{
    // /var/tmp is kept on disk where /tmp is often memory. The file has no name, so nothing
    // is left behind whatever happens to the program: made without one where the file system
    // can, else named and at once unnamed.
    const char* pszTmp = std::getenv("TMPDIR");
    for (const char* pszFolder : {"/var/tmp", pszTmp, "/tmp"}) {
        if (!pszFolder || !*pszFolder)
            continue;
        int fd = ::open(pszFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        std::string strName = std::string(pszFolder) + "/vexmoor-parked-XXXXXX";
        fd = ::mkostemp(strName.data(), O_CLOEXEC);
        if (fd < 0)
            continue;
        ::unlink(strName.c_str());
        return fd;
    }
    return -1;
}
