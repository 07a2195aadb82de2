#include "document/ImageFile.h"

#include "TestSupport.h"
#include "document/FormatTable.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace vexmoor::test;

namespace
{

// A fresh folder per test, so "nothing was left behind" can be checked by listing it.
class ImageFileTest : public ::testing::Test
{
protected:
    std::string PathOf(const std::string& strName) const { return m_folder.PathOf(strName); }
    std::vector<std::string> Listing() const { return m_folder.Listing(); }

    TempFolder m_folder{"vexmoor-imagefile"};
};

// An 8-bit image with distinct pixels, which every encoder used here accepts.
CKitImage MakeTestImage(std::uint32_t nBpp = 8)
{
    return MakeImage(7, 5, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        return nBpp == 24 ? 0x102030u * (x + 1) + r : (x * 5 + r * 3) % (nBpp == 1 ? 2 : 16);
    });
}

std::vector<std::uint8_t> Encoded(const CKitImage& image, int nFormat)
{
    std::vector<std::uint8_t> aBytes;
    EXPECT_TRUE(EncodeToBytes(image, nFormat, aBytes)) << image.LastErrorText();
    return aBytes;
}

// A Sun raster header with a depth no decoder takes: the RAS decoder refuses it with a reason.
std::vector<std::uint8_t> DamagedRaster()
{
    const std::uint32_t aFields[8] = {0x59A66A95, 4, 4, 7, 16, 1, 0, 0};
    std::vector<std::uint8_t> aBytes;
    for (std::uint32_t v : aFields) {
        for (int nShift = 24; nShift >= 0; nShift -= 8)
            aBytes.push_back(static_cast<std::uint8_t>(v >> nShift));
    }
    aBytes.resize(aBytes.size() + 16, 0x55);
    return aBytes;
}

std::string DecodeText(const std::vector<std::uint8_t>& aBytes, int nFormat)
{
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(aBytes, nFormat, image));
    return image.LastErrorText();
}

mode_t ModeOf(const std::string& strPath)
{
    struct stat st {
    };
    EXPECT_EQ(stat(strPath.c_str(), &st), 0) << strPath;
    return st.st_mode & 07777;
}

TEST_F(ImageFileTest, ReadTriesTheExtensionThenTheContent)
{
    const CKitImage original = MakeTestImage();
    const std::vector<std::uint8_t> aSka = Encoded(original, FORMAT_SKA);
    ASSERT_TRUE(fs::create_directory(PathOf("shots.ska")));
    // The right extension, a wrong one with a strong signature, one the map lacks, one
    // without a codec, none at all, and a dot only in the folder's name.
    for (const char* szName : {"right.ska", "misnamed.ras", "misnamed.bmp", "unknown.xyz",
                               "nocodec.jbg", "noextension", "shots.ska/plain"}) {
        SCOPED_TRACE(szName);
        ASSERT_TRUE(WriteBytes(PathOf(szName), aSka));
        CKitImage image;
        ASSERT_TRUE(ReadImageFile(PathOf(szName), 0, image)) << image.LastErrorText();
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
        EXPECT_TRUE(SamePixels(image, original));
    }
}

TEST_F(ImageFileTest, FailedReadReportsTheDecoderThatKnewTheFile)
{
    const std::vector<std::uint8_t> aDamaged = DamagedRaster();
    const std::string strRasText = DecodeText(aDamaged, FORMAT_RAS);
    ASSERT_STRNE(strRasText.c_str(), TEXT_DECODE_UNKNOWN);
    ASSERT_EQ(DecodeText(aDamaged, FORMAT_BMP), TEXT_DECODE_UNKNOWN);
    const std::vector<std::uint8_t> aGarbage(100, 0xEE);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        std::string expected;
    };
    const Case aCases[] = {
        // The extension's decoder knows the file: its reason stands.
        {"damaged.ras", &aDamaged, strRasText},
        // The extension's decoder did not know the file; the one detection found did.
        {"damaged.bmp", &aDamaged, strRasText},
        // No decoder for the extension: detection's reason, never an empty text.
        {"damaged.xyz", &aDamaged, strRasText},
        {"damaged", &aDamaged, strRasText},
        {"garbage.jbg", &aGarbage, TEXT_DECODE_UNKNOWN},
        {"garbage.ska", &aGarbage, TEXT_DECODE_UNKNOWN},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(PathOf(c.name), *c.bytes));
        CKitImage image;
        EXPECT_FALSE(ReadImageFile(PathOf(c.name), 0, image));
        EXPECT_EQ(std::string(image.LastErrorText()), c.expected);
        EXPECT_FALSE(image.HasPixels());
    }
}

TEST_F(ImageFileTest, FileThatCannotBeOpenedGivesTheSystemsReason)
{
    ASSERT_TRUE(fs::create_directory(PathOf("folder.bmp")));
    ASSERT_TRUE(WriteBytes(PathOf("locked.ska"), Encoded(MakeTestImage(), FORMAT_SKA)));
    ASSERT_EQ(chmod(PathOf("locked.ska").c_str(), 0), 0);
    struct Case {
        const char* name;
        int nErrno;
    };
    for (const Case c : {Case{"missing.ska", ENOENT}, Case{"folder.bmp", EISDIR},
                         Case{"locked.ska", EACCES}, Case{"missing/x.bmp", ENOENT}}) {
        SCOPED_TRACE(c.name);
        if (c.nErrno == EACCES && access(PathOf(c.name).c_str(), R_OK) == 0)
            continue; // running with the power to read anything
        CKitImage image;
        EXPECT_FALSE(ReadImageFile(PathOf(c.name), 0, image));
        EXPECT_EQ(std::string(image.LastErrorText()),
                  std::string(TEXT_CANT_OPEN) + std::strerror(c.nErrno));
    }
}

TEST_F(ImageFileTest, FailedReadLeavesTheImageAsItWas)
{
    const CKitImage original = MakeTestImage();
    ASSERT_TRUE(WriteBytes(PathOf("good.ska"), Encoded(original, FORMAT_SKA)));
    ASSERT_TRUE(WriteBytes(PathOf("bad.ras"), DamagedRaster()));
    CKitImage image;
    ASSERT_TRUE(ReadImageFile(PathOf("good.ska"), 0, image));
    for (const char* szName : {"bad.ras", "missing.ska"}) {
        SCOPED_TRACE(szName);
        EXPECT_FALSE(ReadImageFile(PathOf(szName), 3, image));
        EXPECT_TRUE(SamePixels(image, original));
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
        EXPECT_EQ(image.FrameIndex(), 0);
    }
}

TEST_F(ImageFileTest, AFollowedReadReportsProgressAndStopsWhenCancelled)
{
    const CKitImage original = MakeImage(300, 200, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x * 0x010203u) ^ (r * 0x030201u);
    });
    for (int nFormat : {FORMAT_BMP, FORMAT_JPG, FORMAT_PNG, FORMAT_TIF, FORMAT_TGA}) {
        SCOPED_TRACE(nFormat);
        // Named .bin, so a cancelled read is not taken for a failed one that detection retries.
        const std::string strPath = PathOf("picture" + std::to_string(nFormat) + ".bin");
        ASSERT_TRUE(WriteBytes(strPath, Encoded(original, nFormat)));
        KitProgress progress;
        // JPEG and PNG tell of their rows top down as they come out, and those rows are final.
        std::vector<std::uint32_t> aRowCounts;
        std::uint32_t nFirstRowAtFirstCall = 0;
        progress.onRows = [&](const CKitImage& decoding, std::uint32_t nRows) {
            if (aRowCounts.empty())
                nFirstRowAtFirstCall =
                    decoding.PixelColorAt(1, decoding.KitRowFromTop(0), false).rgbGreen;
            aRowCounts.push_back(nRows);
        };
        CKitImage image;
        ASSERT_TRUE(ReadImageFileAs(strPath, nFormat, image, &progress)) << image.LastErrorText();
        EXPECT_GE(progress.nPermille.load(), 900u);
        EXPECT_LE(progress.nPermille.load(), 1000u);
        if (nFormat == FORMAT_JPG || nFormat == FORMAT_PNG) {
            ASSERT_GE(aRowCounts.size(), 2u);
            EXPECT_TRUE(std::is_sorted(aRowCounts.begin(), aRowCounts.end()));
            EXPECT_EQ(aRowCounts.back(), 200u);
            EXPECT_EQ(nFirstRowAtFirstCall,
                      image.PixelColorAt(1, image.KitRowFromTop(0), false).rgbGreen);
        }

        // A cancelled read fails with its own text and leaves the image it was given alone.
        KitProgress stopped;
        stopped.Cancel();
        const auto* pPixels = std::as_const(image).Pixels().first;
        EXPECT_FALSE(ReadImageFileAs(strPath, nFormat, image, &stopped));
        EXPECT_STREQ(image.LastErrorText(), TEXT_READ_CANCELLED);
        EXPECT_EQ(std::as_const(image).Pixels().first, pPixels);
        EXPECT_EQ(image.ImageWidth(), 300u);
    }
}

// Writes into a FIFO from a thread as another program would: aHead, then zeros up to nTotal
// bytes (or without end), until the reader closes its end. Counts the bytes the pipe took.
// Every wait of the writer is bounded: it gives up when the test ends it.
class CPipeWriter
{
public:
    CPipeWriter(const std::string& strPath, std::vector<std::uint8_t> aHead, std::uint64_t nTotal)
        : m_strPath(strPath), m_aHead(std::move(aHead)), m_nTotal(nTotal)
    {
        std::signal(SIGPIPE, SIG_IGN); // a reader that stops early ends the writing, not the test
        m_thread = std::thread([this] { Write(); });
    }
    ~CPipeWriter()
    {
        m_bStop = true;
        // A writer still waiting in open() for a reader is let go by one.
        const int fdRelease = open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread.join();
        if (fdRelease >= 0)
            close(fdRelease);
    }
    CPipeWriter(const CPipeWriter&) = delete;
    CPipeWriter& operator=(const CPipeWriter&) = delete;

    std::uint64_t Taken() const { return m_nTaken; }

private:
    void Write()
    {
        // Opening for writing waits until a reader has the pipe open; the writes then wait in
        // poll, so that the writer notices when it is to stop.
        int fd = open(m_strPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
            close(std::exchange(fd, -1));
        const std::vector<std::uint8_t> aZeros(1 << 16, 0);
        while (fd >= 0 && !m_bStop && m_nTaken < m_nTotal) {
            const bool bHead = m_nTaken < m_aHead.size();
            const std::uint8_t* p = bHead ? m_aHead.data() + m_nTaken : aZeros.data();
            const std::uint64_t nLeft = bHead ? m_aHead.size() - m_nTaken : aZeros.size();
            const ssize_t n = write(fd, p, std::min(nLeft, m_nTotal - m_nTaken));
            if (n > 0) {
                m_nTaken += static_cast<std::uint64_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd wait{fd, POLLOUT, 0};
                poll(&wait, 1, 20);
            } else {
                break; // the reader has gone
            }
        }
        if (fd >= 0)
            close(fd);
    }

    std::string m_strPath;
    std::vector<std::uint8_t> m_aHead;
    std::uint64_t m_nTotal;
    std::atomic<std::uint64_t> m_nTaken{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

TEST_F(ImageFileTest, APipeIsJudgedByItsFirstBytesAndReadOnlyWithinItsCap)
{
    constexpr std::uint64_t MIB = 1 << 20;
    constexpr std::uint64_t ENDLESS = UINT64_MAX;
    const std::vector<std::uint8_t> aPicture = Encoded(MakeTestImage(), FORMAT_SKA);
    const std::string strTooLarge = std::string(TEXT_CANT_OPEN) + TEXT_STREAM_TOO_LARGE;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head; // the writer's first bytes; zeros follow
        std::uint64_t nTotal;           // all it writes
        std::uint64_t nCap;             // the stream cap
        std::uint64_t nMemoryLimit;
        std::string expected; // empty: the picture is read
        std::uint64_t nMostTaken;
    };
    const Case aCases[] = {
        // Zeros are no format's start: refused at once, however much more would come.
        {"zeros.png", {}, ENDLESS, STREAM_READ_CAP, 64 * MIB, TEXT_DECODE_UNKNOWN, MIB},
        // A picture that ends opens, whatever the name says.
        {"picture.bmp", aPicture, aPicture.size(), STREAM_READ_CAP, 64 * MIB, "", MIB},
        // A picture's start with no end is read up to the cap, well below the memory limit ...
        {"endless.ska", aPicture, ENDLESS, MIB, 64 * MIB,
         strTooLarge + " (1048576 bytes); copy it into a file to open it", 2 * MIB},
        // ... or up to the memory limit when that is the smaller.
        {"endless-small-limit.ska", aPicture, ENDLESS, STREAM_READ_CAP, 2 * MIB,
         strTooLarge + " (2097152 bytes); copy it into a file to open it", 3 * MIB},
    };
    const std::uint64_t nOldLimit = KitMemoryLimit();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        const std::string strPipe = PathOf(c.name);
        ASSERT_EQ(mkfifo(strPipe.c_str(), 0600), 0) << std::strerror(errno);
        SetKitMemoryLimit(c.nMemoryLimit);
        const std::uint64_t nOldCap = SetStreamReadCap(c.nCap);
        CKitImage image;
        bool bRead = false;
        std::uint64_t nTaken = 0;
        {
            CPipeWriter writer(strPipe, c.head, c.nTotal);
            bRead = ReadImageFile(strPipe, 0, image);
            nTaken = writer.Taken();
        }
        SetStreamReadCap(nOldCap);
        SetKitMemoryLimit(nOldLimit);
        if (c.expected.empty()) {
            EXPECT_TRUE(bRead) << image.LastErrorText();
            EXPECT_TRUE(SamePixels(image, MakeTestImage()));
        } else {
            EXPECT_FALSE(bRead);
            EXPECT_EQ(image.LastErrorText(), c.expected);
        }
        EXPECT_LE(nTaken, c.nMostTaken) << "read on after it could tell";
    }
}

// Whether this process has the file at strPath open (a read under test, on another thread).
bool HasOpen(const std::string& strPath)
{
    std::error_code ec;
    const fs::path path = fs::weakly_canonical(strPath, ec);
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec) == path)
            return true;
    }
    return false;
}

TEST_F(ImageFileTest, AReadWaitingForAPipeOrTerminalStopsWhenCancelled)
{
    // Nothing ever comes: only the cancel can end these reads. Should one not stop, the test
    // lets it go after 10 s (a writer comes and goes, the terminal hangs up) and fails.
    enum class Source { PipeWithoutWriter, PipeWithSilentWriter, Terminal };
    for (Source eSource :
         {Source::PipeWithoutWriter, Source::PipeWithSilentWriter, Source::Terminal}) {
        SCOPED_TRACE(static_cast<int>(eSource));
        std::string strPath = PathOf("waiting" + std::to_string(static_cast<int>(eSource)));
        int fdOther = -1; // the silent writer, or the terminal's other side
        if (eSource == Source::Terminal) {
            fdOther = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fdOther, 0) << std::strerror(errno);
            ASSERT_EQ(grantpt(fdOther), 0);
            ASSERT_EQ(unlockpt(fdOther), 0);
            strPath = ptsname(fdOther);
        } else {
            ASSERT_EQ(mkfifo(strPath.c_str(), 0600), 0) << std::strerror(errno);
        }
        std::mutex mutex;
        std::condition_variable readEnded;
        bool bDone = false; // the read has returned; guarded by mutex
        std::atomic<bool> bWaited{false}, bLetGo{false};
        KitProgress progress;
        std::thread watch([&] {
            // The cancel comes once the read has its source open and waits on it.
            std::unique_lock lock(mutex);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!bDone && !(bWaited = HasOpen(strPath)) &&
                   std::chrono::steady_clock::now() < until)
                readEnded.wait_for(lock, std::chrono::milliseconds(1));
            if (eSource == Source::PipeWithSilentWriter)
                fdOther = open(strPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            progress.Cancel();
            if (readEnded.wait_for(lock, std::chrono::seconds(10), [&] { return bDone; }))
                return;
            bLetGo = true;
            if (eSource == Source::PipeWithoutWriter)
                fdOther = open(strPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fdOther >= 0)
                close(std::exchange(fdOther, -1));
        });
        CKitImage image;
        EXPECT_FALSE(ReadImageFileAs(strPath, FORMAT_UNKNOWN, image, &progress));
        {
            const std::lock_guard lock(mutex);
            bDone = true;
        }
        readEnded.notify_all();
        watch.join();
        if (fdOther >= 0)
            close(fdOther);
        EXPECT_TRUE(bWaited) << "the read did not open its source within 10 s";
        EXPECT_FALSE(bLetGo) << "the read did not stop within 10 s of its cancel";
        EXPECT_STREQ(image.LastErrorText(), TEXT_READ_CANCELLED);
    }
}

TEST_F(ImageFileTest, ABottomUpBitmapFollowedRowByRowGivesItsTopFirst)
{
    // Rows of 900 bytes, about 1165 to a block of the read from the end: three blocks, the top
    // one first, each row final when it is reported; the picture as a plain read gives it.
    // A file that lacks rows is read as before, from its start.
    const CKitImage original = MakeImage(300, 3000, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x % 256) << 16 | (r % 256) << 8 | r / 256;
    });
    const std::vector<std::uint8_t> aBytes = Encoded(original, FORMAT_BMP);
    const std::string strWhole = PathOf("whole.bmp"), strCut = PathOf("cut.bmp");
    ASSERT_TRUE(WriteBytes(strWhole, aBytes));
    ASSERT_TRUE(WriteBytes(strCut, std::span(aBytes).first(aBytes.size() - 5000)));
    for (const std::string& strPath : {strWhole, strCut}) {
        SCOPED_TRACE(strPath);
        KitProgress progress;
        std::vector<std::uint32_t> aRowCounts;
        bool bRowsFinal = true;
        progress.onRows = [&](const CKitImage& decoding, std::uint32_t nRows) {
            aRowCounts.push_back(nRows);
            for (const std::uint32_t r : {0u, nRows - 1}) {
                bRowsFinal = bRowsFinal && decoding.PixelColorAt(7, decoding.KitRowFromTop(r)) ==
                                               original.PixelColorAt(7, original.KitRowFromTop(r));
            }
        };
        CKitImage followed, plain;
        ASSERT_TRUE(ReadImageFileAs(strPath, FORMAT_BMP, followed, &progress))
            << followed.LastErrorText();
        ASSERT_TRUE(ReadImageFileAs(strPath, FORMAT_BMP, plain));
        EXPECT_TRUE(SamePixels(followed, plain));
        EXPECT_GE(progress.nPermille.load(), 900u);
        if (strPath == strWhole) {
            EXPECT_TRUE(SamePixels(followed, original));
            EXPECT_EQ(aRowCounts, (std::vector<std::uint32_t>{1165, 2330, 3000}));
            EXPECT_TRUE(bRowsFinal);
        } else {
            EXPECT_TRUE(aRowCounts.empty());
        }
    }
}

TEST_F(ImageFileTest, AJpegsBytesAreTheVeryBytesDecodedWhetherKeptInMemoryOrParked)
{
    // Parked bytes are copied as the decode reads the file: they are the file's whole, also
    // when the extension's decoder failed first and detection read the file again, and they
    // stay what was decoded when the file changes afterwards.
    const CKitImage original = MakeImage(96, 64, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x * 5 % 256) << 16 | (r * 3 % 256) << 8 | 0x40;
    });
    const std::vector<std::uint8_t> aFile = Encoded(original, FORMAT_JPG);
    CKitImage plain;
    ASSERT_TRUE(DecodeBytes(aFile, FORMAT_JPG, plain));
    for (const char* pszName : {"photo.jpg", "photo.png"}) {
        for (const bool bParked : {false, true}) {
            SCOPED_TRACE(testing::Message() << pszName << (bParked ? " parked" : " in memory"));
            const std::string strPath = PathOf(pszName);
            ASSERT_TRUE(WriteBytes(strPath, aFile));
            const std::uint64_t nFloor = SetJpegParkingFloor(bParked ? 0 : UINT64_MAX);
            CKitImage image;
            std::shared_ptr<const CJpegBytes> pJpeg;
            const bool bRead = ReadImageFileAs(strPath, FormatFromExtension(ExtensionOf(strPath)),
                                               image, nullptr, &pJpeg);
            SetJpegParkingFloor(nFloor);
            ASSERT_TRUE(bRead) << image.LastErrorText();
            const Comparison cmp = Compare(ToRgba(image), ToRgba(plain), 0);
            EXPECT_TRUE(cmp.sameSize && cmp.differing == 0) << cmp.Describe();
            ASSERT_NE(pJpeg, nullptr);
            EXPECT_EQ(pJpeg->IsParked(), bParked);
            ASSERT_TRUE(WriteBytes(strPath, std::vector<std::uint8_t>(aFile.size(), 0x55)));
            const auto pBytes = pJpeg->Load();
            ASSERT_NE(pBytes, nullptr);
            EXPECT_TRUE(*pBytes == aFile);
            const std::vector<std::uint8_t> aHead = pJpeg->Head(10);
            EXPECT_TRUE(std::equal(aHead.begin(), aHead.end(), aFile.begin()));
            EXPECT_EQ(aHead.size(), 10u);
        }
    }
}

TEST(JpegBytesTest, AParkingFileHasNoNameAndIsThisProcesssAlone)
{
    const int fd = OpenParkingFile();
    ASSERT_GE(fd, 0);
    struct stat st {
    };
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "a parked file must leave nothing behind";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<std::uint8_t> aBytes = {0xFF, 0xD8, 1, 2, 3};
    ASSERT_EQ(write(fd, aBytes.data(), aBytes.size()), static_cast<ssize_t>(aBytes.size()));
    const CJpegBytes parked(fd, aBytes.size()); // takes the descriptor
    const auto pLoaded = parked.Load();
    ASSERT_NE(pLoaded, nullptr);
    EXPECT_TRUE(*pLoaded == aBytes);
}

TEST_F(ImageFileTest, ALargeJpegIsAlsoDecodedReducedBesideTheFullDecode)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "the reduced decode takes a second core";
    const CKitImage original = MakeImage(1600, 1200, 24, [](std::uint32_t x, std::uint32_t r) {
        return (x / 4 % 256) << 16 | (r / 4 % 256) << 8 | 0x40;
    });
    const std::string strPath = PathOf("photo.jpg");
    ASSERT_TRUE(WriteBytes(strPath, Encoded(original, FORMAT_JPG)));
    // Asked for at least 300 x 200 of pictures of a million pixels or more: a quarter (an eighth
    // would be 200 x 150). The full decode waits at its first rows (up to 5 s) for the reduced
    // picture, so it cannot end first and stop it. Parked bytes (a large file's) leave both
    // decodes to read the file.
    for (const auto& [bLargeEnough, bParked] :
         {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(testing::Message() << bLargeEnough << bParked);
        const std::uint64_t nFloor = SetJpegParkingFloor(bParked ? 0 : UINT64_MAX);
        KitProgress progress;
        progress.nReducedWidth = 300;
        progress.nReducedHeight = 200;
        progress.nReducedMinPixels = bLargeEnough ? 1'000'000 : 2'000'000;
        std::mutex mutex;
        std::condition_variable reducedDone;
        std::atomic<int> nCalls{0};
        std::atomic<std::uint32_t> nWidth{0}, nHeight{0}, nWholeWidth{0}, nWholeHeight{0};
        progress.onReduced = [&](const CKitImage& reduced, std::uint32_t nW, std::uint32_t nH) {
            nWidth = reduced.ImageWidth();
            nHeight = reduced.ImageHeight();
            nWholeWidth = nW;
            nWholeHeight = nH;
            {
                const std::lock_guard lock(mutex);
                ++nCalls;
            }
            reducedDone.notify_all();
        };
        progress.onRows = [&](const CKitImage&, std::uint32_t) {
            std::unique_lock lock(mutex);
            if (bLargeEnough)
                reducedDone.wait_for(lock, std::chrono::seconds(5), [&] { return nCalls > 0; });
        };
        CKitImage image;
        std::shared_ptr<const CJpegBytes> pJpeg;
        const bool bRead = ReadImageFileAs(strPath, FORMAT_JPG, image, &progress, &pJpeg);
        SetJpegParkingFloor(nFloor);
        ASSERT_TRUE(bRead) << image.LastErrorText();
        EXPECT_EQ(image.ImageWidth(), 1600u);
        ASSERT_NE(pJpeg, nullptr);
        EXPECT_EQ(pJpeg->IsParked(), bParked);
        EXPECT_EQ(nCalls, bLargeEnough ? 1 : 0);
        if (bLargeEnough) {
            EXPECT_EQ(nWidth, 400u);
            EXPECT_EQ(nHeight, 300u);
            EXPECT_EQ(nWholeWidth, 1600u);
            EXPECT_EQ(nWholeHeight, 1200u);
        }
    }
}

TEST_F(ImageFileTest, ReadSelectsTheFrame)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not available";
    // A multi-frame file of a format this build decodes, read as frame 1 both ways.
    for (const ManifestRow& row : ManifestRows(-1)) {
        if (row.expect != "ok" || row.frames < 2)
            continue;
        const std::vector<std::uint8_t> aBytes = ReadBytes(CorpusPath(row.path));
        CKitImage reference;
        if (!DecodeBytes(aBytes, row.formatCode, reference, 1))
            continue;
        SCOPED_TRACE(row.path);
        CKitImage image;
        ASSERT_TRUE(ReadImageFile(CorpusPath(row.path), 1, image)) << image.LastErrorText();
        EXPECT_EQ(image.FrameIndex(), 1);
        EXPECT_EQ(image.FrameCount(), row.frames);
        EXPECT_TRUE(SamePixels(image, reference));
        return;
    }
    GTEST_SKIP() << "no multi-frame corpus file this build decodes";
}

TEST_F(ImageFileTest, WriteCreatesTheFileLikeAnyProgram)
{
    const CKitImage original = MakeTestImage();
    const mode_t nOldMask = umask(027);
    const bool bOk = WriteImageFile(PathOf("new.ska"), original);
    umask(nOldMask);
    ASSERT_TRUE(bOk) << original.LastErrorText();
    EXPECT_EQ(Listing(), std::vector<std::string>{"new.ska"});
    EXPECT_EQ(ModeOf(PathOf("new.ska")), 0640u);
    EXPECT_EQ(ReadBytes(PathOf("new.ska")), Encoded(original, FORMAT_SKA));
    CKitImage image;
    ASSERT_TRUE(ReadImageFile(PathOf("new.ska"), 0, image));
    EXPECT_TRUE(SamePixels(image, original));
}

TEST_F(ImageFileTest, WriteReplacesKeepingPermissionsAndLinks)
{
    const CKitImage original = MakeTestImage();
    const std::vector<std::uint8_t> aOld(50, 'o');
    ASSERT_TRUE(WriteBytes(PathOf("real.bmp"), aOld));
    ASSERT_EQ(chmod(PathOf("real.bmp").c_str(), 0604), 0);
    ASSERT_EQ(symlink("real.bmp", PathOf("link.bmp").c_str()), 0);

    ASSERT_TRUE(WriteImageFile(PathOf("real.bmp"), original)) << original.LastErrorText();
    EXPECT_EQ(ModeOf(PathOf("real.bmp")), 0604u);
    EXPECT_EQ(ReadBytes(PathOf("real.bmp")), Encoded(original, FORMAT_BMP));

    // Through the link: the file it names gets the content, the link stays a link.
    const CKitImage turned = MakeTestImage(24);
    ASSERT_TRUE(WriteImageFile(PathOf("link.bmp"), turned)) << turned.LastErrorText();
    EXPECT_TRUE(fs::is_symlink(PathOf("link.bmp")));
    EXPECT_EQ(ReadBytes(PathOf("real.bmp")), Encoded(turned, FORMAT_BMP));
    EXPECT_EQ(ModeOf(PathOf("real.bmp")), 0604u);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link.bmp", "real.bmp"}));
}

// A save does not follow a link that another user left in a shared sticky folder such as /tmp
// (it may have been planted to make the save replace some other file), as the kernel does not
// on open; a link of this user's own, of the folder's owner, or in a private folder is followed.
TEST_F(ImageFileTest, WriteRefusesAnotherUsersLinkInASharedFolder)
{
    const uid_t nNobody = 65534;
    if (geteuid() != 0)
        GTEST_SKIP() << "making another user's link needs root";
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case aCases[] = {
        {"another user's link in a shared folder", 01777, 0, nNobody, false},
        {"own link in a shared folder", 01777, 0, 0, true},
        {"the folder owner's link", 01777, nNobody, nNobody, true},
        {"another user's link in a folder not sticky", 0777, 0, nNobody, true},
        {"another user's link in a folder only its owner writes", 01755, 0, nNobody, true},
    };
    const CKitImage image = MakeTestImage();
    const std::vector<std::uint8_t> aOld(50, 'o');
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        const std::string strFolder = PathOf("shared");
        ASSERT_TRUE(fs::create_directory(strFolder));
        ASSERT_EQ(chmod(strFolder.c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(strFolder.c_str(), c.folderOwner, 0), 0);
        ASSERT_TRUE(WriteBytes(PathOf("target.bmp"), aOld));
        const std::string strLink = strFolder + "/link.bmp";
        ASSERT_EQ(symlink(PathOf("target.bmp").c_str(), strLink.c_str()), 0);
        ASSERT_EQ(lchown(strLink.c_str(), c.linkOwner, 0), 0);

        EXPECT_EQ(WriteImageFile(strLink, image), c.followed) << image.LastErrorText();
        if (c.followed) {
            EXPECT_EQ(ReadBytes(PathOf("target.bmp")), Encoded(image, FORMAT_BMP));
        } else {
            EXPECT_EQ(image.LastErrorText(), std::string(TEXT_CANT_WRITE) + TEXT_FOREIGN_LINK);
            EXPECT_EQ(ReadBytes(PathOf("target.bmp")), aOld);
        }
        EXPECT_TRUE(fs::is_symlink(strLink));
        EXPECT_EQ(fs::directory_iterator(strFolder)->path().filename(), "link.bmp");
        fs::remove_all(strFolder);
    }
}

// A file replaced by root keeps its owner, its group and its mode, as an edit in place would.
TEST_F(ImageFileTest, WriteAsRootKeepsTheOwnerOfTheFileItReplaces)
{
    const uid_t nNobody = 65534;
    const gid_t nNoGroup = 65534;
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_TRUE(WriteBytes(PathOf("theirs.bmp"), std::vector<std::uint8_t>(50, 'o')));
    ASSERT_EQ(chown(PathOf("theirs.bmp").c_str(), nNobody, nNoGroup), 0);
    ASSERT_EQ(chmod(PathOf("theirs.bmp").c_str(), 0640), 0);
    const CKitImage image = MakeTestImage();
    ASSERT_TRUE(WriteImageFile(PathOf("theirs.bmp"), image)) << image.LastErrorText();
    struct stat st {
    };
    ASSERT_EQ(stat(PathOf("theirs.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nNobody);
    EXPECT_EQ(st.st_gid, nNoGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(PathOf("theirs.bmp")), Encoded(image, FORMAT_BMP));
}

TEST_F(ImageFileTest, FailedWriteLeavesTheFolderAsItWas)
{
    struct Case {
        const char* name;
        CKitImage image;
        std::string expected;
    };
    Case aCases[] = {
        {"deep.ska", MakeTestImage(24), TEXT_SKA_DEPTH},
        {"grey.wbmp", MakeTestImage(8), TEXT_WBMP_DEPTH},
        {"mono.tga", MakeTestImage(1), TEXT_TGA_DEPTH},
        {"nocodec.jbg", MakeTestImage(8), TEXT_ENCODE_UNKNOWN},
        {"blank.bmp", CKitImage(), TEXT_NULL_IMAGE},
        // No format to write: refused before anything is created.
        {"unknown.xyz", MakeTestImage(8), TEXT_SAVE_NO_FORMAT},
        {"short.ab", MakeTestImage(8), TEXT_SAVE_NO_FORMAT},
        {"noextension", MakeTestImage(8), TEXT_SAVE_NO_FORMAT},
    };
    const std::vector<std::uint8_t> aOld = {'o', 'l', 'd'};
    for (bool bExisting : {false, true}) {
        for (const Case& c : aCases) {
            SCOPED_TRACE(std::string(c.name) + (bExisting ? " over an existing file" : ""));
            if (bExisting) {
                ASSERT_TRUE(WriteBytes(PathOf(c.name), aOld));
                ASSERT_EQ(chmod(PathOf(c.name).c_str(), 0640), 0);
            }
            const std::vector<std::string> aBefore = Listing();
            EXPECT_FALSE(WriteImageFile(PathOf(c.name), c.image));
            EXPECT_EQ(std::string(c.image.LastErrorText()), c.expected);
            EXPECT_EQ(Listing(), aBefore);
            if (bExisting) {
                EXPECT_EQ(ReadBytes(PathOf(c.name)), aOld);
                EXPECT_EQ(ModeOf(PathOf(c.name)), 0640u);
            }
        }
    }
}

TEST_F(ImageFileTest, WriteWhereNoFileCanBeGivesTheSystemsReason)
{
    const CKitImage image = MakeTestImage();
    ASSERT_TRUE(fs::create_directory(PathOf("taken.ska")));
    ASSERT_TRUE(fs::create_directory(PathOf("readonly")));
    ASSERT_EQ(chmod(PathOf("readonly").c_str(), 0555), 0);
    struct Case {
        const char* name;
        int nErrno;
    };
    for (const Case c : {Case{"missing/out.ska", ENOENT}, Case{"taken.ska", EISDIR},
                         Case{"readonly/out.ska", EACCES}}) {
        SCOPED_TRACE(c.name);
        if (c.nErrno == EACCES && access(PathOf("readonly").c_str(), W_OK) == 0)
            continue; // running with the power to write anywhere
        EXPECT_FALSE(WriteImageFile(PathOf(c.name), image));
        EXPECT_EQ(std::string(image.LastErrorText()),
                  std::string(TEXT_CANT_WRITE) + std::strerror(c.nErrno));
    }
    EXPECT_TRUE(fs::is_directory(PathOf("taken.ska")));
    EXPECT_TRUE(fs::is_empty(PathOf("taken.ska")));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"readonly", "taken.ska"}));
}

} // namespace
