#pragma once
// Binary streams the codecs read and write: a file, or bytes in memory.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

struct KitProgress;

class CKitStream
{
public:
    virtual ~CKitStream() = default;

    // Reads up to n bytes; returns how many arrived (fewer only at the end or on an error).
    virtual std::size_t Read(void* pDst, std::size_t n) = 0;
    // Writes all n bytes or returns false.
    virtual bool Write(const void* pSrc, std::size_t n) = 0;
    // Moves to an absolute position; false when the stream cannot.
    virtual bool Seek(std::uint64_t nPos) = 0;
    virtual std::uint64_t Tell() const = 0;
    // Total length of the stream in bytes.
    virtual std::uint64_t Size() const = 0;
    // Pushes written bytes to their destination; false on a write error.
    virtual bool Flush() { return true; }
    // The progress of the decode reading this stream, for decoders that can stop between
    // rows; null when nobody follows it.
    virtual KitProgress* Progress() const { return nullptr; }
};

struct FileCloser {
    void operator()(std::FILE* p) const { std::fclose(p); }
};

// A file opened by path. Open reports the system's reason through ErrorText.
class CKitFileStream final : public CKitStream
{
public:
    CKitFileStream() = default;
    ~CKitFileStream() override;
    CKitFileStream(const CKitFileStream&) = delete;
    CKitFileStream& operator=(const CKitFileStream&) = delete;

    // Opens for reading ("rb") or for writing from scratch ("wb"); false with the reason.
    bool Open(const std::string& strPath, const char* szMode);
    // Takes over a descriptor the caller opened ("rb" or "wb" as for Open); it is closed with
    // the stream, or at once when this fails (a folder, say), with the reason.
    bool Adopt(int fd, const char* szMode);
    // Flushes and closes; false when a buffered write could not be completed.
    bool Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    const std::string& ErrorText() const { return m_strError; }

    std::size_t Read(void* pDst, std::size_t n) override;
    bool Write(const void* pSrc, std::size_t n) override;
    bool Seek(std::uint64_t nPos) override;
    std::uint64_t Tell() const override;
    std::uint64_t Size() const override;
    bool Flush() override;

private:
    // The checks after an open; false (and closed) with the reason.
    bool Opened();

    std::FILE* m_pFile = nullptr;
    std::string m_strError;
};

// Bytes in memory: reads from a fixed span, or writes into a growing buffer.
class CKitMemoryStream final : public CKitStream
{
public:
    CKitMemoryStream() = default; // empty and writable
    explicit CKitMemoryStream(std::span<const std::uint8_t> data);

    std::size_t Read(void* pDst, std::size_t n) override;
    bool Write(const void* pSrc, std::size_t n) override;
    bool Seek(std::uint64_t nPos) override;
    std::uint64_t Tell() const override { return m_nPos; }
    std::uint64_t Size() const override;

    // What has been written (or the span read from).
    std::span<const std::uint8_t> Data() const;

private:
    std::span<const std::uint8_t> m_aReadOnly;
    std::vector<std::uint8_t> m_aWritten;
    bool m_bWritable = true;
    std::uint64_t m_nPos = 0;
};
