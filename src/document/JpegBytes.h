#pragma once
// The very bytes a JPEG was decoded from, kept so that a save can move their blocks without
// loss: in memory, or, for a large file, parked in a private temporary file, where they take
// no memory while the picture is open.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CJpegBytes
{
public:
    explicit CJpegBytes(std::vector<std::uint8_t> aBytes);
    // Takes the descriptor of a file that holds exactly nSize bytes and that nothing else
    // reaches (one from OpenParkingFile).
    CJpegBytes(int fdParked, std::uint64_t nSize);
    ~CJpegBytes();
    CJpegBytes(const CJpegBytes&) = delete;
    CJpegBytes& operator=(const CJpegBytes&) = delete;

    std::uint64_t Size() const { return m_nSize; }
    bool IsParked() const { return m_fd >= 0; }
    // The bytes, read back from their file when they are parked; null when that fails.
    std::shared_ptr<const std::vector<std::uint8_t>> Load() const;
    // At most the first nMax bytes (all of them in memory), for a look at the header.
    std::vector<std::uint8_t> Head(std::size_t nMax) const;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_pBytes; // in memory
    int m_fd = -1;                                             // parked
    std::uint64_t m_nSize = 0;
};

// A new empty file for parked bytes, readable and writable by this process alone and gone
// when its descriptor is closed, on a disk rather than in memory where the system allows;
// -1 when none can be made.
int OpenParkingFile();
