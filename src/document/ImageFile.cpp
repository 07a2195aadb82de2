#include "document/ImageFile.h"

#include "document/FormatTable.h"
#include "imaging/CodecTable.h"
#include "imaging/JpegReduced.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitProgress.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// Longest part of the target's name that goes into the temporary's name, leaving room for
// the dot in front and the ".XXXXXX" that mkstemp fills within the usual 255-byte limit.
constexpr std::size_t TEMP_NAME_KEEP = 200;

// The temporary a write is encoding into, for RemovePendingTempFile: a fixed buffer a signal
// handler may read. The path is written before the flag is raised and the flag is lowered
// before the path changes, so a handler sees either a whole path or none.
constexpr std::size_t PENDING_PATH_BYTES = 4096;
char g_szPendingTemp[PENDING_PATH_BYTES];
volatile std::sig_atomic_t g_bTempPending = 0;

// Marks the temporary a write is about to fill; a path too long for the buffer is not marked.
void MarkPendingTemp(const char* pszPath)
{
    g_bTempPending = 0;
    const std::size_t nLength = std::strlen(pszPath);
    if (nLength >= PENDING_PATH_BYTES)
        return;
    std::memcpy(g_szPendingTemp, pszPath, nLength + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_bTempPending = 1;
}

// Removes temporaries "." NAME ".XXXXXX" (our own pattern for this target) that an earlier
// program left behind and that nobody has touched for a day.
void RemoveStaleTemps(const std::string& strFolderPrefix, const std::string& strTempPrefix)
{
    DIR* pDir = opendir(strFolderPrefix.empty() ? "." : strFolderPrefix.c_str());
    if (!pDir)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string strEntry = pEntry->d_name;
        if (strEntry.size() != strTempPrefix.size() + 6 ||
            strEntry.compare(0, strTempPrefix.size(), strTempPrefix) != 0)
            continue;
        const std::string strPath = strFolderPrefix + strEntry;
        struct stat st {
        };
        if (lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtime > STALE_TEMP_SECONDS)
            unlink(strPath.c_str());
    }
    closedir(pDir);
}

// The temporary file an image is encoded into. Every failed write is remembered with its
// errno, so an encoder that overlooks a short write cannot make a truncated file look good.
class CTempFileStream final : public CKitStream
{
public:
    explicit CTempFileStream(std::FILE* pFile) : m_pFile(pFile)
    {
        std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 16);
    }
    ~CTempFileStream() override
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    CTempFileStream(const CTempFileStream&) = delete;
    CTempFileStream& operator=(const CTempFileStream&) = delete;

    std::size_t Read(void* pDst, std::size_t n) override
    {
        return m_pFile ? std::fread(pDst, 1, n, m_pFile) : 0;
    }
    bool Write(const void* pSrc, std::size_t n) override
    {
        if (m_pFile && std::fwrite(pSrc, 1, n, m_pFile) == n)
            return true;
        return Remember(errno);
    }
    bool Seek(std::uint64_t nPos) override
    {
        if (m_pFile && nPos <= static_cast<std::uint64_t>(INT64_MAX) &&
            fseeko(m_pFile, static_cast<off_t>(nPos), SEEK_SET) == 0)
            return true;
        return Remember(errno);
    }
    std::uint64_t Tell() const override
    {
        const off_t n = m_pFile ? ftello(m_pFile) : -1;
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    std::uint64_t Size() const override
    {
        struct stat st {
        };
        if (!m_pFile || std::fflush(m_pFile) != 0 || fstat(fileno(m_pFile), &st) != 0)
            return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }
    bool Flush() override { return (m_pFile && std::fflush(m_pFile) == 0) || Remember(errno); }

    // Pushes everything to the disk and closes; false (with Errno) when any step failed.
    bool Finish()
    {
        if (!m_pFile)
            return false;
        if (std::fflush(m_pFile) != 0 || fsync(fileno(m_pFile)) != 0)
            Remember(errno);
        if (std::fclose(m_pFile) != 0)
            Remember(errno);
        m_pFile = nullptr;
        return m_nErrno == 0;
    }
    int Errno() const { return m_nErrno; }

private:
    bool Remember(int nErrno)
    {
        if (m_nErrno == 0)
            m_nErrno = nErrno != 0 ? nErrno : EIO;
        return false;
    }

    std::FILE* m_pFile;
    int m_nErrno = 0;
};

// The process's file creation mask. /proc answers without changing it; the umask() round
// trip is the fallback, briefly visible to other threads creating files.
mode_t CurrentUmask()
{
    if (std::FILE* pStatus = std::fopen("/proc/self/status", "re")) {
        char szLine[256];
        unsigned nMask = 0;
        bool bFound = false;
        while (!bFound && std::fgets(szLine, sizeof szLine, pStatus))
            bFound = std::sscanf(szLine, "Umask: %o", &nMask) == 1;
        std::fclose(pStatus);
        if (bFound)
            return static_cast<mode_t>(nMask & 0777);
    }
    const mode_t nMask = umask(022);
    umask(nMask);
    return nMask;
}

// Makes a rename in the folder survive a crash; a folder that cannot be synced is no failure.
void SyncFolder(const std::string& strFolder)
{
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Reads what is left of in into aBytes; false when it holds more than the memory limit allows.
bool ReadWhole(CKitStream& in, std::vector<std::uint8_t>& aBytes)
{
    const std::uint64_t nLimit = KitMemoryLimit();
    // A file says its size: one allocation then, instead of a copy at every doubling.
    const std::uint64_t nSize = in.Size(), nPos = in.Tell();
    if (nSize > nPos && nSize - nPos <= nLimit - std::min(nLimit, std::uint64_t{aBytes.size()})) {
        aBytes.reserve(aBytes.size() + static_cast<std::size_t>(nSize - nPos));
        KitAdviseHugePages(aBytes.data() + aBytes.size(), aBytes.capacity() - aBytes.size());
    }
    std::uint8_t aChunk[1 << 16];
    for (std::size_t n; (n = in.Read(aChunk, sizeof aChunk)) > 0;) {
        if (aBytes.size() + n > nLimit)
            return false;
        aBytes.insert(aBytes.end(), aChunk, aChunk + n);
    }
    return true;
}

// True for a symbolic link that the kernel's protected-link rule would not follow on open: one
// in a sticky folder that anyone may write to (as /tmp), owned neither by this user nor by the
// folder's owner. Another user may have planted it there to make a save replace some other
// file of this user's.
bool IsForeignLink(const std::string& strLink, const struct stat& stLink)
{
    if (stLink.st_uid == geteuid())
        return false;
    const std::size_t nSlash = strLink.find_last_of('/');
    const std::string strFolder = nSlash == std::string::npos ? "."
                                  : nSlash == 0               ? "/"
                                                              : strLink.substr(0, nSlash);
    struct stat stFolder {
    };
    return stat(strFolder.c_str(), &stFolder) == 0 && (stFolder.st_mode & S_ISVTX) &&
           (stFolder.st_mode & S_IWOTH) && stFolder.st_uid != stLink.st_uid;
}

// Follows strPath's symbolic links one by one, as an open would; false when one of them is a
// foreign link (IsForeignLink). A loop or an unreadable link ends the walk: the write then
// reports what the system says of the path.
bool LinksMayBeFollowed(const std::string& strPath)
{
    std::string strLink = strPath;
    struct stat st {
    };
    for (int nHops = 0; nHops < 40 && lstat(strLink.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
         ++nHops) {
        if (IsForeignLink(strLink, st))
            return false;
        std::vector<char> szTo(PATH_MAX + 1);
        const ssize_t n = readlink(strLink.c_str(), szTo.data(), PATH_MAX);
        if (n <= 0)
            break;
        const std::string strTo(szTo.data(), static_cast<std::size_t>(n));
        // A relative link names its target from the link's own folder.
        const std::size_t nSlash = strLink.find_last_of('/');
        strLink = strTo[0] == '/' || nSlash == std::string::npos
                      ? strTo
                      : strLink.substr(0, nSlash + 1) + strTo;
    }
    return true;
}

std::atomic<std::uint64_t> g_nStreamReadCap{STREAM_READ_CAP};

// Opens strPath for reading without waiting: open() of a FIFO would wait for a writer, with
// nothing able to stop it, and a terminal must not become the program's controlling one. A
// regular file's descriptor reads as usual. st describes what was opened; -1 with errno.
int OpenWithoutWaiting(const std::string& strPath, struct stat& st)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0) {
        const int nErrno = errno;
        close(fd);
        errno = nErrno;
        return -1;
    }
    if (S_ISREG(st.st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A pipe or device opened without blocking. A read waits for bytes in short polls, so one that
// is stopped ends within a poll however long the writer keeps still; a FIFO nobody has opened
// for writing yet is waited for, as a blocking open would, until then.
class CDeviceReader
{
public:
    explicit CDeviceReader(int fd) : m_fd(fd) {}
    ~CDeviceReader() { close(m_fd); }
    CDeviceReader(const CDeviceReader&) = delete;
    CDeviceReader& operator=(const CDeviceReader&) = delete;

    // Reads up to n bytes; fewer only at the end, on an error (Errno) or once pStop, given,
    // is cancelled.
    std::size_t Read(std::uint8_t* pDst, std::size_t n, const KitProgress* pStop)
    {
        constexpr int POLL_MS = 50;
        std::size_t nGot = 0;
        while (nGot < n && !(pStop && pStop->Cancelled())) {
            // A FIFO without a writer reads as ended at once, but polls as ready only once a
            // writer has come (and gone again), so the poll comes first.
            pollfd wait{m_fd, POLLIN, 0};
            const int nReady = poll(&wait, 1, POLL_MS);
            if (nReady < 0 && errno != EINTR) {
                m_nErrno = errno;
                break;
            }
            if (nReady <= 0)
                continue;
            const ssize_t nRead = ::read(m_fd, pDst + nGot, n - nGot);
            if (nRead > 0) {
                nGot += static_cast<std::size_t>(nRead);
            } else if (nRead == 0) {
                break;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_nErrno = errno;
                break;
            }
        }
        return nGot;
    }
    int Errno() const { return m_nErrno; }

private:
    int m_fd;
    int m_nErrno = 0;
};

// Whether any codec's look at a stream's first bytes admits it.
bool AnyCodecAdmits(std::span<const std::uint8_t> head)
{
    return std::any_of(Codecs().begin(), Codecs().end(),
                       [head](const CodecEntry& codec) { return codec.isFormat(head); });
}

// Reads a pipe or device whole into aBytes, deciding from its first bytes whether it can be an
// image before reading on, within the stream cap. False with the reason in the image's text.
bool ReadDeviceWhole(int fd, std::vector<std::uint8_t>& aBytes, const CKitImage& image,
                     const KitProgress* pProgress)
{
    CDeviceReader device(fd);
    const std::uint64_t nCap = std::min(g_nStreamReadCap.load(), KitMemoryLimit());
    // False with the reason when the reading stopped short: cancelled, or the device's error.
    const auto endedWell = [&] {
        if (pProgress && pProgress->Cancelled())
            return image.Fail("%s", TEXT_READ_CANCELLED);
        if (device.Errno() != 0)
            return image.Fail("%s%s", TEXT_CANT_OPEN, std::strerror(device.Errno()));
        return true;
    };
    std::uint8_t aHead[DETECT_HEAD_BYTES];
    const std::size_t nHead = device.Read(aHead, sizeof aHead, pProgress);
    if (!endedWell())
        return false;
    aBytes.assign(aHead, aHead + nHead);
    // What ends within the head is all there is, and the decoders say what they make of it.
    if (nHead < sizeof aHead)
        return true;
    if (!AnyCodecAdmits(aHead)) {
        aBytes.clear();
        return image.Fail("%s", TEXT_DECODE_UNKNOWN);
    }
    std::uint8_t aChunk[1 << 16];
    for (std::size_t n; (n = device.Read(aChunk, sizeof aChunk, pProgress)) > 0;) {
        if (aBytes.size() + n > nCap) {
            aBytes.clear();
            return image.Fail("%s%s (%llu bytes); copy it into a file to open it", TEXT_CANT_OPEN,
                              TEXT_STREAM_TOO_LARGE, static_cast<unsigned long long>(nCap));
        }
        aBytes.insert(aBytes.end(), aChunk, aChunk + n);
    }
    return endedWell();
}

// Writes what fill puts into a stream to a temporary file beside strPath, which then replaces
// it. szWriter names what filled the stream in the text of a failure that said nothing.
bool WriteThroughTemporary(const std::string& strPath, const CKitImage& image, const char* szWriter,
                           const std::function<bool(CKitStream&)>& fill)
{
    // Writing through a symbolic link replaces the file it points to, not the link.
    std::string strTarget = strPath;
    struct stat st {
    };
    if (lstat(strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!LinksMayBeFollowed(strPath))
            return image.Fail("%s%s", TEXT_CANT_WRITE, TEXT_FOREIGN_LINK);
        if (char* pReal = realpath(strPath.c_str(), nullptr)) {
            strTarget = pReal;
            std::free(pReal);
        }
    }
    const bool bExists = stat(strTarget.c_str(), &st) == 0;
    if (bExists && S_ISDIR(st.st_mode))
        return image.Fail("%s%s", TEXT_CANT_WRITE, std::strerror(EISDIR));
    // A device or pipe must not be replaced by a plain file.
    if (bExists && !S_ISREG(st.st_mode))
        return image.Fail("%snot a regular file", TEXT_CANT_WRITE);
    const mode_t nMode = bExists ? (st.st_mode & 0777) : (0666 & ~CurrentUmask());

    const std::size_t nSlash = strTarget.find_last_of('/');
    const std::string strFolderPrefix =
        nSlash == std::string::npos ? "" : strTarget.substr(0, nSlash + 1);
    const std::string strName = strTarget.substr(strFolderPrefix.size());
    const std::string strTempPrefix = "." + strName.substr(0, TEMP_NAME_KEEP) + ".";
    const std::string strTemplate = strFolderPrefix + strTempPrefix + "XXXXXX";
    RemoveStaleTemps(strFolderPrefix, strTempPrefix);
    std::vector<char> szTemp(strTemplate.begin(), strTemplate.end());
    szTemp.push_back('\0');

    // Signals that end the program are held while the temporary comes into being and is
    // marked, so no handler can run between the two.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const int fd = mkostemp(szTemp.data(), O_CLOEXEC);
    if (fd >= 0)
        MarkPendingTemp(szTemp.data());
    const int nCreateErrno = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0)
        return image.Fail("%s%s", TEXT_CANT_WRITE, std::strerror(nCreateErrno));
    struct Unmark {
        ~Unmark() { g_bTempPending = 0; }
    } unmark;
    auto discard = [&](int nErrno) {
        unlink(szTemp.data());
        if (nErrno != 0)
            image.Fail("%s%s", TEXT_CANT_WRITE, std::strerror(nErrno));
        return false;
    };
    // The replacement keeps the old file's owner and group where this user may set them (root
    // both, an owner the group it is a member of), so it stays the same people's file and its
    // group bits keep meaning the same people; a refusal leaves the folder's default.
    if (bExists && fchown(fd, st.st_uid, st.st_gid) != 0) {
        [[maybe_unused]] const int nChown = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    if (fchmod(fd, nMode) != 0) {
        const int nErrno = errno;
        close(fd);
        return discard(nErrno);
    }
    std::FILE* pFile = fdopen(fd, "wb");
    if (!pFile) {
        const int nErrno = errno;
        close(fd);
        return discard(nErrno);
    }

    CTempFileStream out(pFile);
    image.ClearError();
    const bool bEncoded = fill(out);
    const bool bWritten = out.Finish();
    if (!bEncoded || !bWritten) {
        // A failed write says more than what the encoder made of it.
        if (out.Errno() != 0)
            return discard(out.Errno());
        discard(0);
        if (!image.LastErrorText()[0])
            image.Fail("Encode: %s encoder failed", szWriter);
        return false;
    }
    if (rename(szTemp.data(), strTarget.c_str()) != 0)
        return discard(errno);
    SyncFolder(strFolderPrefix.empty() ? "." : strFolderPrefix);
    return true;
}

bool IsJpegHead(std::span<const std::uint8_t> head)
{
    const CodecEntry* pJpeg = FindCodec(FORMAT_JPG);
    return pJpeg && pJpeg->isFormat(head);
}

// A reduced decode of a JPEG's bytes, run on a thread of its own beside the full decode for a
// first look at the whole picture, when the read's progress asks for one and a second core
// can take it. It is stopped, if still running, and waited for before its bytes change hands.
class CReducedBeside
{
public:
    CReducedBeside() = default;
    CReducedBeside(const CReducedBeside&) = delete;
    CReducedBeside& operator=(const CReducedBeside&) = delete;
    ~CReducedBeside() { Stop(); }

    void Start(std::span<const std::uint8_t> bytes, KitProgress& progress)
    {
        if (!IsJpegHead(bytes))
            return;
        Run(progress, [bytes](CKitImage& reduced, KitProgress& stop, KitImageInfo& whole,
                              const JpegReduction& reduction) {
            CKitMemoryStream memory(bytes);
            CKitProgressStream in(memory, stop);
            return JpgDecodeReduced(reduced, in, reduction, whole);
        });
    }
    // The same from the JPEG file at strPath, which it reads itself.
    void Start(const std::string& strPath, KitProgress& progress)
    {
        Run(progress, [strPath](CKitImage& reduced, KitProgress& stop, KitImageInfo& whole,
                                const JpegReduction& reduction) {
            CKitFileStream file;
            if (!file.Open(strPath, "rb"))
                return false;
            CKitProgressStream in(file, stop);
            return JpgDecodeReduced(reduced, in, reduction, whole);
        });
    }

    void Stop()
    {
        m_stop.Cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    template <typename Decode> void Run(KitProgress& progress, Decode decode)
    {
        if (!progress.onReduced || std::thread::hardware_concurrency() < 2)
            return;
        const JpegReduction reduction{progress.nReducedWidth, progress.nReducedHeight,
                                      progress.nReducedMinPixels};
        try {
            m_thread = std::thread([this, decode, reduction, &progress] {
                CKitImage reduced;
                KitImageInfo whole;
                if (decode(reduced, m_stop, whole, reduction) && !m_stop.Cancelled())
                    progress.onReduced(reduced, whole.width, whole.height);
                // What this decode used is not needed again while the full decode goes on,
                // and its memory is not where the full decode would take it again.
                reduced = CKitImage();
                KitReleaseFreedHeap();
            });
        } catch (const std::system_error&) {
            // No thread for it: the picture shows as its rows come.
        }
    }

    KitProgress m_stop;
    std::thread m_thread;
};

std::atomic<std::uint64_t> g_nJpegParkingFloor{16 << 20};

// Reads through a file, copying each byte read, in file order, into a parking file: a decode
// that reads the file leaves there an exact copy of the bytes it decoded. Bytes read again
// after a seek back are not copied again; bytes a seek forward skips are copied from the file.
class CParkingStream final : public CKitStream
{
public:
    CParkingStream(CKitFileStream& file, int fdPark) : m_file(file), m_fdPark(fdPark) {}
    ~CParkingStream() override
    {
        if (m_fdPark >= 0)
            ::close(m_fdPark);
    }
    CParkingStream(const CParkingStream&) = delete;
    CParkingStream& operator=(const CParkingStream&) = delete;

    std::size_t Read(void* pDst, std::size_t n) override
    {
        const std::uint64_t nAt = m_file.Tell();
        const std::size_t nGot = m_file.Read(pDst, n);
        if (nAt > m_nCopied && !CopyFromFile(nAt))
            m_bFailed = true;
        if (nAt + nGot > m_nCopied && nAt <= m_nCopied) {
            const std::size_t nSkip = static_cast<std::size_t>(m_nCopied - nAt);
            Park(static_cast<const std::uint8_t*>(pDst) + nSkip, nGot - nSkip);
        }
        return nGot;
    }
    bool Write(const void*, std::size_t) override { return false; }
    bool Seek(std::uint64_t nPos) override { return m_file.Seek(nPos); }
    std::uint64_t Tell() const override { return m_file.Tell(); }
    std::uint64_t Size() const override { return m_file.Size(); }

    // Copies what the decode left unread and hands over the parked bytes; null when a copy
    // failed (a full disk, say).
    std::shared_ptr<const CJpegBytes> Finish()
    {
        const std::uint64_t nEnd = m_file.Size();
        if (m_bFailed || !CopyFromFile(nEnd) || m_nCopied != nEnd)
            return nullptr;
        return std::make_shared<const CJpegBytes>(std::exchange(m_fdPark, -1), nEnd);
    }

private:
    void Park(const std::uint8_t* p, std::size_t n)
    {
        while (n > 0 && !m_bFailed) {
            const ssize_t nDone = ::write(m_fdPark, p, n);
            if (nDone < 0 && errno == EINTR)
                continue;
            if (nDone <= 0) {
                m_bFailed = true;
                return;
            }
            p += nDone;
            n -= static_cast<std::size_t>(nDone);
            m_nCopied += static_cast<std::uint64_t>(nDone);
        }
    }

    // Copies the file's bytes from where the copy ends up to nTo, leaving its position as it was.
    bool CopyFromFile(std::uint64_t nTo)
    {
        if (m_nCopied >= nTo || m_bFailed)
            return !m_bFailed;
        const std::uint64_t nBack = m_file.Tell();
        if (!m_file.Seek(m_nCopied))
            return false;
        std::uint8_t aChunk[1 << 16];
        while (m_nCopied < nTo && !m_bFailed) {
            const std::size_t nWant =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof aChunk, nTo - m_nCopied));
            const std::size_t nGot = m_file.Read(aChunk, nWant);
            if (nGot == 0)
                break;
            Park(aChunk, nGot);
        }
        return m_file.Seek(nBack) && m_nCopied == nTo && !m_bFailed;
    }

    CKitFileStream& m_file;
    int m_fdPark;
    std::uint64_t m_nCopied = 0;
    bool m_bFailed = false;
};

// Opens the file and runs attempt(stream, format, format already tried) with nFormat (when it
// names a decoder), then with detection; the texts as ReadImageFileAs promises them. pProgress,
// when given, follows the read, and a cancelled read fails. pJpegBytes, when given, receives
// the bytes of a JPEG that was read, the very bytes decoded, parked when the file is large.
template <typename Attempt>
bool ReadFileWith(const std::string& strPath, int nFormat, const CKitImage& image,
                  KitProgress* pProgress, std::shared_ptr<const CJpegBytes>* pJpegBytes,
                  Attempt attempt)
{
    if (pJpegBytes)
        pJpegBytes->reset();
    struct stat st {
    };
    const int fd = OpenWithoutWaiting(strPath, st);
    if (fd < 0)
        return image.Fail("%s%s", TEXT_CANT_OPEN, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return image.Fail("%s%s", TEXT_CANT_OPEN, std::strerror(EISDIR));
    }

    // A pipe or a device gives its bytes once: they are read into memory, within the stream
    // cap, so that detection can read them again after the extension's decoder.
    CKitFileStream file;
    std::vector<std::uint8_t> aOnce;
    std::unique_ptr<CKitMemoryStream> pOnce;
    std::unique_ptr<CParkingStream> pParking;
    if (!S_ISREG(st.st_mode)) {
        if (!ReadDeviceWhole(fd, aOnce, image, pProgress))
            return false;
        pOnce = std::make_unique<CKitMemoryStream>(aOnce);
    } else if (!file.Adopt(fd, "rb")) {
        return image.Fail("%s%s", TEXT_CANT_OPEN, file.ErrorText().c_str());
    } else if (pJpegBytes) {
        // A JPEG whose bytes are wanted is decoded from the very bytes handed over, so they
        // cannot differ from what the image shows, whatever happens to the file later. A
        // large one's are parked as the decode reads them from the file, so that the picture
        // and a copy of its file are never in memory together.
        std::uint8_t aHead[DETECT_HEAD_BYTES];
        const std::size_t nHead = file.Read(aHead, sizeof aHead);
        if (IsJpegHead(std::span<const std::uint8_t>(aHead, nHead))) {
            const int fdPark = static_cast<std::uint64_t>(st.st_size) >= g_nJpegParkingFloor
                                   ? OpenParkingFile()
                                   : -1;
            if (fdPark >= 0) {
                pParking = std::make_unique<CParkingStream>(file, fdPark);
            } else {
                aOnce.assign(aHead, aHead + nHead);
                if (ReadWhole(file, aOnce))
                    pOnce = std::make_unique<CKitMemoryStream>(aOnce);
                else
                    aOnce.clear(); // too large to keep: the decoder reads the file itself
            }
        }
        if (!pOnce && !file.Seek(0) && !file.Open(strPath, "rb"))
            return image.Fail("%s%s", TEXT_CANT_OPEN, file.ErrorText().c_str());
    }
    CKitStream& source = pOnce      ? static_cast<CKitStream&>(*pOnce)
                         : pParking ? static_cast<CKitStream&>(*pParking)
                                    : file;
    CReducedBeside reducedBeside;
    if (pProgress && pOnce)
        reducedBeside.Start(aOnce, *pProgress);
    else if (pProgress && pParking)
        reducedBeside.Start(strPath, *pProgress);
    std::unique_ptr<CKitProgressStream> pFollowed;
    if (pProgress)
        pFollowed = std::make_unique<CKitProgressStream>(source, *pProgress);
    CKitStream& in = pFollowed ? static_cast<CKitStream&>(*pFollowed) : source;
    // A decode that ended because the read was cancelled fails, whatever it made of the
    // bytes it got.
    const auto cancelled = [&] {
        if (!pProgress || !pProgress->Cancelled())
            return false;
        image.Fail("%s", TEXT_READ_CANCELLED);
        return true;
    };
    const auto done = [&] {
        reducedBeside.Stop();
        if (cancelled())
            return false;
        if (image.FormatCode() != FORMAT_JPG)
            return true;
        if (pOnce && pJpegBytes)
            *pJpegBytes = std::make_shared<const CJpegBytes>(std::move(aOnce));
        else if (pParking && pJpegBytes)
            *pJpegBytes = pParking->Finish();
        return true;
    };

    char szFirst[256] = {};
    if (FormatSlot(nFormat) != 0) {
        if (attempt(in, nFormat, FORMAT_UNKNOWN))
            return done();
        if (cancelled())
            return false;
        std::snprintf(szFirst, sizeof szFirst, "%s", image.LastErrorText());
        if (!in.Seek(0) && !file.Open(strPath, "rb"))
            return image.Fail("%s%s", TEXT_CANT_OPEN, file.ErrorText().c_str());
    }
    // Detection passes over the extension's decoder, which has already failed on these bytes.
    if (attempt(in, FORMAT_UNKNOWN, FormatSlot(nFormat) != 0 ? nFormat : FORMAT_UNKNOWN))
        return done();
    if (cancelled())
        return false;
    // The extension's decoder knows best why its own format failed, when the file was of its
    // format. When it did not know the file, the reason of the decoder that did stands.
    if (szFirst[0] && std::strcmp(szFirst, TEXT_DECODE_UNKNOWN) != 0)
        image.Fail("%s", szFirst);
    return false;
}

bool ReadImageFileInto(const std::string& strPath, int nFormat, CKitImage& image,
                       KitProgress* pProgress, std::shared_ptr<const CJpegBytes>* pJpegBytes)
{
    // The decoders' own allocations are refusals already; this also covers the bytes of a pipe
    // and of a JPEG kept for a lossless save, which are read here, outside any decoder.
    try {
        return ReadFileWith(strPath, nFormat, image, pProgress, pJpegBytes,
                            [&image](CKitStream& in, int nTry, int nTried) {
                                return image.Decode(in, nTry, nTried);
                            });
    } catch (const std::bad_alloc&) {
        return image.Fail("%s (its bytes could not be held)", TEXT_READ_NO_MEMORY);
    } catch (const std::length_error&) {
        return image.Fail("%s (its bytes could not be held)", TEXT_READ_NO_MEMORY);
    }
}

} // namespace

bool ReadImageFile(const std::string& strPath, int nFrame, CKitImage& image,
                   std::shared_ptr<const CJpegBytes>* pJpegBytes)
{
    const int nOldFrame = image.FrameIndex();
    image.SelectFrame(nFrame);
    if (ReadImageFileInto(strPath, FormatFromExtension(ExtensionOf(strPath)), image, nullptr,
                          pJpegBytes))
        return true;
    image.SelectFrame(nOldFrame);
    return false;
}

std::uint64_t SetStreamReadCap(std::uint64_t nBytes)
{
    return g_nStreamReadCap.exchange(nBytes);
}

std::uint64_t SetJpegParkingFloor(std::uint64_t nBytes)
{
    return g_nJpegParkingFloor.exchange(nBytes);
}

bool ReadImageFileAs(const std::string& strPath, int nFormat, CKitImage& image,
                     KitProgress* pProgress, std::shared_ptr<const CJpegBytes>* pJpegBytes)
{
    return ReadImageFileInto(strPath, nFormat, image, pProgress, pJpegBytes);
}

bool ReadImageInfo(const std::string& strPath, int nFrame, CKitImage& image, KitImageInfo& info)
{
    const int nOldFrame = image.FrameIndex();
    image.SelectFrame(nFrame);
    const bool bOk =
        ReadFileWith(strPath, FormatFromExtension(ExtensionOf(strPath)), image, nullptr, nullptr,
                     [&image, &info](CKitStream& in, int nTry, int nTried) {
                         return image.ReadInfo(in, nTry, info, nTried);
                     });
    image.SelectFrame(nOldFrame);
    return bOk;
}

std::shared_ptr<const CJpegBytes> ReadJpegFileBytes(const std::string& strPath)
{
    // A pipe or device would give its bytes to this look and none to the reading after it.
    struct stat st {
    };
    if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // ... and one put in the file's place meanwhile is not waited for.
    const int fd = OpenWithoutWaiting(strPath, st);
    if (fd >= 0 && !S_ISREG(st.st_mode))
        close(fd);
    CKitFileStream file;
    if (fd < 0 || !S_ISREG(st.st_mode) || !file.Adopt(fd, "rb"))
        return nullptr;
    std::uint8_t aHead[DETECT_HEAD_BYTES];
    const std::size_t nHead = file.Read(aHead, sizeof aHead);
    const std::span<const std::uint8_t> head(aHead, nHead);
    if (!IsJpegHead(head))
        return nullptr;
    // Reading tries the extension's decoder first; one that knows this content comes first.
    const int nFormat = FormatFromExtension(ExtensionOf(strPath));
    const CodecEntry* pCodec = FindCodec(nFormat);
    if (nFormat != FORMAT_JPG && pCodec && pCodec->isFormat(head))
        return nullptr;
    std::vector<std::uint8_t> aBytes(head.begin(), head.end());
    if (!ReadWhole(file, aBytes))
        return nullptr;
    return std::make_shared<const CJpegBytes>(std::move(aBytes));
}

void RemovePendingTempFile()
{
    if (g_bTempPending) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        unlink(g_szPendingTemp);
        g_bTempPending = 0;
    }
}

bool WriteImageFile(const std::string& strPath, const CKitImage& image)
{
    const int nFormat = FormatFromExtension(ExtensionOf(strPath));
    if (nFormat == FORMAT_UNKNOWN)
        return image.Fail("%s", TEXT_SAVE_NO_FORMAT);
    return WriteImageFile(strPath, image, nFormat);
}

bool WriteImageFile(const std::string& strPath, const CKitImage& image, int nFormat)
{
    // The kit's own refusals, checked before a file exists, so they need no clean-up.
    const CodecEntry* pCodec = FindCodec(nFormat);
    if (!pCodec)
        return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
    if (!image.HasPixels())
        return image.Fail("%s", TEXT_NULL_IMAGE);
    return WriteThroughTemporary(strPath, image, pCodec->name,
                                 [&](CKitStream& out) { return image.Encode(out, nFormat); });
}

bool WriteFileBytes(const std::string& strPath, std::span<const std::uint8_t> bytes,
                    const CKitImage& image)
{
    return WriteThroughTemporary(strPath, image, "JPG", [&](CKitStream& out) {
        return out.Write(bytes.data(), bytes.size());
    });
}
