// Runs the built vexmoor-cli with fixed argument vectors (no shell) and checks its exit
// status, its output and the files it leaves.

#include "HostileFiles.h"
#include "JpegTestSupport.h"
#include "TestSupport.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace vexmoor::test;
namespace hostile = vexmoor::hostile;

namespace
{

constexpr char SAVE_NO_FORMAT[] = "Save: the file name's extension names no image format";

struct RunResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& strPath)
{
    const std::vector<std::uint8_t> aBytes = ReadBytes(strPath);
    return std::string(aBytes.begin(), aBytes.end());
}

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "vexmoor-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr) << std::strerror(errno);
        m_strDir = strTemplate;
        ASSERT_TRUE(fs::create_directory(PathOf("work")));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_strDir, ec);
    }

    // Files of the test live in work/; the program's output streams go beside it.
    std::string PathOf(const std::string& strName) const { return m_strDir + "/" + strName; }
    std::string WorkPath(const std::string& strName) const { return PathOf("work/" + strName); }

    std::vector<std::string> WorkListing() const
    {
        std::vector<std::string> aNames;
        for (const auto& entry : fs::directory_iterator(PathOf("work")))
            aNames.push_back(entry.path().filename().string());
        std::sort(aNames.begin(), aNames.end());
        return aNames;
    }

    // Starts the program with its output streams going to files beside work/; 0 on failure.
    pid_t Start(const std::vector<std::string>& aArgs) const
    {
        const std::string strOut = PathOf("stdout"), strErr = PathOf("stderr");
        std::vector<std::string> aArgv = {VEXMOOR_CLI_PATH};
        aArgv.insert(aArgv.end(), aArgs.begin(), aArgs.end());
        std::vector<char*> apArgv;
        for (std::string& s : aArgv)
            apArgv.push_back(s.data());
        apArgv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int nSpawn = posix_spawn(&pid, apArgv[0], &actions, nullptr, apArgv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (nSpawn != 0) {
            ADD_FAILURE() << "cannot start " << apArgv[0] << ": " << std::strerror(nSpawn);
            return 0;
        }
        return pid;
    }

    // Waits for the program's end; the wait status.
    static int Wait(pid_t pid)
    {
        int nWait = 0;
        while (waitpid(pid, &nWait, 0) < 0 && errno == EINTR) {
        }
        return nWait;
    }

    RunResult Run(const std::vector<std::string>& aArgs) const
    {
        RunResult result;
        const pid_t pid = Start(aArgs);
        if (pid == 0)
            return result;
        const int nWait = Wait(pid);
        if (WIFEXITED(nWait))
            result.status = WEXITSTATUS(nWait);
        result.out = ReadText(PathOf("stdout"));
        result.err = ReadText(PathOf("stderr"));
        return result;
    }

    // The wait status of a started program, or nothing when it did not end within 20 s (it is
    // killed then).
    static std::optional<int> WaitBounded(pid_t pid)
    {
        int nWait = 0;
        for (int i = 0; i < 2000; ++i) { // 20 s at most
            if (waitpid(pid, &nWait, WNOHANG) == pid)
                return nWait;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        Wait(pid);
        return std::nullopt;
    }

    // Runs the program with a pipe that a thread fills with aBytes once the program opens it.
    // The wait status, or nothing when the program did not end within 20 s (it is killed
    // then); a writer still waiting for a reader is let go either way.
    std::optional<int> RunOnPipe(const std::vector<std::string>& aArgs, const std::string& strPipe,
                                 const std::vector<std::uint8_t>& aBytes) const
    {
        const pid_t pid = Start(aArgs);
        if (pid == 0)
            return std::nullopt;
        std::thread writer([&] {
            const int fd = open(strPipe.c_str(), O_WRONLY);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = write(fd, aBytes.data(), aBytes.size());
                close(fd);
            }
        });
        const std::optional<int> nWait = WaitBounded(pid);
        const int fd = open(strPipe.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (fd >= 0)
            close(fd);
        return nWait;
    }

    std::string m_strDir;
};

// An 8-bit image whose every pixel tells where it came from: index x + 10 * rowFromTop.
CKitImage MakeSource(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp = 8)
{
    return MakeImage(nWidth, nHeight, nBpp,
                     [](std::uint32_t x, std::uint32_t r) { return x + 10 * r; });
}

bool WriteEncoded(const CKitImage& image, int nFormat, const std::string& strPath)
{
    std::vector<std::uint8_t> aBytes;
    return EncodeToBytes(image, nFormat, aBytes) && WriteBytes(strPath, aBytes);
}

// The smallest JSON reader that checks the tool's lines: one flat object of strings, numbers,
// booleans and arrays of numbers. Strings come back unescaped, other values as written.
std::optional<std::map<std::string, std::string>> ParseJsonLine(const std::string& s)
{
    std::map<std::string, std::string> fields;
    std::size_t i = 0;
    auto parseString = [&](std::string& strOut) -> bool {
        if (i >= s.size() || s[i] != '"')
            return false;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20)
                return false; // raw control characters are not JSON
            if (c != '\\') {
                strOut += s[i];
                continue;
            }
            if (++i >= s.size())
                return false;
            switch (s[i]) {
            case '"':
            case '\\':
            case '/':
                strOut += s[i];
                break;
            case 'b':
                strOut += '\b';
                break;
            case 'f':
                strOut += '\f';
                break;
            case 'n':
                strOut += '\n';
                break;
            case 'r':
                strOut += '\r';
                break;
            case 't':
                strOut += '\t';
                break;
            case 'u': {
                if (i + 4 >= s.size())
                    return false;
                const unsigned long n = std::stoul(s.substr(i + 1, 4), nullptr, 16);
                i += 4;
                // A byte of a name that is no UTF-8 comes as U+DC00 + byte (read back as that
                // byte); the tool needs no other surrogate.
                if (n >= 0xDC80 && n <= 0xDCFF) {
                    strOut += static_cast<char>(n - 0xDC00);
                    break;
                }
                if (n >= 0xD800 && n <= 0xDFFF)
                    return false;
                if (n < 0x80) {
                    strOut += static_cast<char>(n);
                } else if (n < 0x800) {
                    strOut += static_cast<char>(0xC0 | (n >> 6));
                    strOut += static_cast<char>(0x80 | (n & 0x3F));
                } else {
                    strOut += static_cast<char>(0xE0 | (n >> 12));
                    strOut += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
                    strOut += static_cast<char>(0x80 | (n & 0x3F));
                }
                break;
            }
            default:
                return false;
            }
        }
        if (i >= s.size())
            return false;
        ++i;
        return true;
    };
    if (s.empty() || s[i++] != '{')
        return std::nullopt;
    while (i < s.size() && s[i] != '}') {
        std::string strKey, strValue;
        if (!parseString(strKey) || i >= s.size() || s[i++] != ':')
            return std::nullopt;
        if (i < s.size() && s[i] == '"') {
            if (!parseString(strValue))
                return std::nullopt;
        } else {
            const std::size_t nEnd = s[i] == '[' ? s.find(']', i) + 1 : s.find_first_of(",}", i);
            if (nEnd == std::string::npos || nEnd == 0)
                return std::nullopt;
            strValue = s.substr(i, nEnd - i);
            i = nEnd;
        }
        fields[strKey] = strValue;
        if (i < s.size() && s[i] == ',')
            ++i;
    }
    if (i + 1 != s.size())
        return std::nullopt; // something after the closing brace
    return fields;
}

std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> aLines;
    std::size_t nStart = 0;
    for (std::size_t n; (n = s.find('\n', nStart)) != std::string::npos; nStart = n + 1)
        aLines.push_back(s.substr(nStart, n - nStart));
    EXPECT_EQ(nStart, s.size()) << "output does not end with a newline";
    return aLines;
}

TEST_F(CliTest, UsageErrorsExitTwoAndTouchNothing)
{
    ASSERT_TRUE(WriteEncoded(MakeSource(4, 3), FORMAT_SKA, WorkPath("in.ska")));
    const std::string in = WorkPath("in.ska"), out = WorkPath("out.bmp");
    const std::vector<std::vector<std::string>> aCases = {
        {},
        {"frobnicate"},
        {"--version", "extra"},
        {"info"},
        {"info", "--bogus", in},
        {"info", "--json=yes", in},
        {"info", "-j", in},
        {"convert"},
        {"convert", in},
        {"convert", in, out, WorkPath("third.bmp")},
        {"convert", "--bogus", in, out},
        {"convert", "--page", in, out},
        {"convert", in, out, "--page"},
        {"convert", "--page", "x", in, out},
        {"convert", "--page", "-1", in, out},
        {"convert", "--page", "+1", in, out},
        {"convert", "--page", " 1", in, out},
        {"convert", "--page", "1 ", in, out},
        {"convert", "--page", "1e3", in, out},
        {"convert", "--page", "", in, out},
        {"convert", "--page", "99999999999", in, out},
        {"convert", "--page", "1", "--page", "1", in, out},
        {"convert", "--crop", "1,1,2", in, out},
        {"convert", "--crop", "1,1,2,2,2", in, out},
        {"convert", "--crop", "1,1,2,2,", in, out},
        {"convert", "--crop", "1,,2,2", in, out},
        {"convert", "--crop", "a,b,c,d", in, out},
        {"convert", "--crop", "-1,0,2,2", in, out},
        {"convert", "--crop", "0,0,0,2", in, out},
        {"convert", "--crop", "0,0,2,0", in, out},
        {"convert", "--crop", "0,0,4294967296,2", in, out},
        {"convert", "--rotate", "up", in, out},
        {"convert", "--rotate", "LEFT", in, out},
        {"convert", in, out, "--rotate"},
        {"info", "--max-memory", in},
        {"info", in, "--max-memory"},
        {"info", "--max-memory=0", in},
        {"convert", "--max-memory", "1k", in, out},
        {"convert", "--max-memory", "-1", in, out},
        {"convert", "--max-memory", "18446744073709551616", in, out},
        {"convert", "--max-memory", "9", "--max-memory", "9", in, out},
    };
    for (const auto& aArgs : aCases) {
        std::string strTrace = "args:";
        for (const std::string& s : aArgs)
            strTrace += " [" + s + "]";
        SCOPED_TRACE(strTrace);
        const RunResult r = Run(aArgs);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("vexmoor-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(WorkListing(), std::vector<std::string>{"in.ska"});
    }
}

TEST_F(CliTest, HelpAndVersion)
{
    for (const std::vector<std::string>& aArgs :
         {std::vector<std::string>{"--help"}, {"-h"}, {"convert", "--help"}, {"info", "-h", "x"}}) {
        SCOPED_TRACE(aArgs.back());
        const RunResult r = Run(aArgs);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("vexmoor-cli convert [--page N] [--crop X,Y,W,H]"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const RunResult r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vexmoor-cli ", 0), 0u);
    EXPECT_EQ(Lines(r.out).size(), 1u);
}

TEST_F(CliTest, InfoReportsEveryFileAndFailsIfAnyFailed)
{
    CKitImage grey = MakeSource(7, 5);
    ASSERT_TRUE(WriteEncoded(grey, FORMAT_SKA, WorkPath("grey.ska")));
    CKitImage colour =
        MakeImage(3, 2, 24, [](std::uint32_t x, std::uint32_t) { return 0x405060u * x; });
    colour.SetDpi(300, 150);
    ASSERT_TRUE(WriteEncoded(colour, FORMAT_BMP, WorkPath("colour.bmp")));

    const RunResult r = Run(
        {"info", "--json", WorkPath("grey.ska"), WorkPath("missing.bmp"), WorkPath("colour.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexmoor-cli: " + WorkPath("missing.bmp") +
                         ": Can't open file: " + std::strerror(ENOENT) + "\n");
    const std::vector<std::string> aLines = Lines(r.out);
    ASSERT_EQ(aLines.size(), 2u) << r.out;
    const auto grey0 = ParseJsonLine(aLines[0]);
    const auto colour0 = ParseJsonLine(aLines[1]);
    ASSERT_TRUE(grey0 && colour0) << r.out;
    const std::map<std::string, std::string> greyExpected = {{"file", WorkPath("grey.ska")},
                                                             {"format", "18"},
                                                             {"width", "7"},
                                                             {"height", "5"},
                                                             {"bpp", "8"},
                                                             {"frames", "1"},
                                                             {"dpi", "[96,96]"},
                                                             {"alpha", "false"},
                                                             {"transparent_index", "-1"}};
    const std::map<std::string, std::string> colourExpected = {{"file", WorkPath("colour.bmp")},
                                                               {"format", "1"},
                                                               {"width", "3"},
                                                               {"height", "2"},
                                                               {"bpp", "24"},
                                                               {"frames", "1"},
                                                               {"dpi", "[300,150]"},
                                                               {"alpha", "false"},
                                                               {"transparent_index", "-1"}};
    for (const auto& [strKey, strValue] : greyExpected)
        EXPECT_EQ(grey0->count(strKey) ? grey0->at(strKey) : "(missing)", strValue) << strKey;
    for (const auto& [strKey, strValue] : colourExpected)
        EXPECT_EQ(colour0->count(strKey) ? colour0->at(strKey) : "(missing)", strValue) << strKey;

    // The text form: one line per readable file, naming it first.
    const RunResult text = Run({"info", WorkPath("grey.ska"), WorkPath("colour.bmp")});
    EXPECT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> aText = Lines(text.out);
    ASSERT_EQ(aText.size(), 2u);
    EXPECT_EQ(aText[0].rfind(WorkPath("grey.ska") + ": SKA", 0), 0u) << aText[0];
    EXPECT_NE(aText[1].find("3x2"), std::string::npos) << aText[1];
}

TEST_F(CliTest, InfoTellsPicturesLargerThanAnyBudget)
{
    // A valid 30000 x 30000 header over a few bytes of image data: info reads the header, so
    // even a budget of one byte does not stop it.
    const hostile::Bytes png = hostile::PngClaiming(30000, 30000, 6); // 8-bit RGBA
    ASSERT_TRUE(WriteBytes(WorkPath("huge.png"), png));

    const RunResult r = Run({"info", "--json", "--max-memory", "1", WorkPath("huge.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto info = ParseJsonLine(Lines(r.out).at(0));
    ASSERT_TRUE(info) << r.out;
    EXPECT_EQ(info->at("width"), "30000");
    EXPECT_EQ(info->at("height"), "30000");
    EXPECT_EQ(info->at("bpp"), "24");
    EXPECT_EQ(info->at("alpha"), "true");
}

TEST_F(CliTest, ConvertDecodesWithinTheMemoryBudgetGiven)
{
    // A 100 x 100 picture at 24 bits is 30000 bytes.
    const CKitImage colour = MakeImage(100, 100, 24, [](std::uint32_t x, std::uint32_t r) {
        return 0x010203u * ((x + r) & 0x3F);
    });
    ASSERT_TRUE(WriteEncoded(colour, FORMAT_BMP, WorkPath("in.bmp")));
    const RunResult refused =
        Run({"convert", "--max-memory", "29999", WorkPath("in.bmp"), WorkPath("out.png")});
    EXPECT_EQ(refused.status, 1);
    // The refusal names the picture and the limit given, beside the kit's own text.
    EXPECT_EQ(refused.err, "vexmoor-cli: " + WorkPath("in.bmp") +
                               ": The picture is too large: 100 x 100 pixels at 24 bits need "
                               "30000 bytes, more than the memory limit of 29999 bytes "
                               "(KIT_MAX_MEMORY exceeded)\n");
    EXPECT_EQ(WorkListing(), std::vector<std::string>{"in.bmp"});
    const RunResult fits =
        Run({"convert", "--max-memory=30000", WorkPath("in.bmp"), WorkPath("out.png")});
    EXPECT_EQ(fits.status, 0) << fits.err;
}

TEST_F(CliTest, InfoJsonEscapesAnyFileName)
{
    // A JSON reader gets every name back byte for byte, so two names never read alike.
    struct Case {
        std::string name;    // bytes of the file name
        std::string escaped; // a part of the JSON text that stands for it
    };
    const Case aCases[] = {
        {"quote\"back\\slash.ska", "quote\\\"back\\\\slash.ska"},
        {"tab\tnew\nline\r\x01\x1f\x7f.ska", "tab\\tnew\\nline\\r\\u0001\\u001f\\u007f.ska"},
        {"b\xc3\xa4r \xe2\x82\xac \xf0\x9f\x96\xbc.ska",
         "b\xc3\xa4r \xe2\x82\xac \xf0\x9f\x96\xbc.ska"},
        // Bytes that are no UTF-8: a lone continuation, a cut sequence, an overlong form,
        // a surrogate and a lead byte that never starts a character.
        {"x\x80y\xc3z\xc0\xafw\xed\xa0\x80v\xff.ska",
         "x\\udc80y\\udcc3z\\udcc0\\udcafw\\udced\\udca0\\udc80v\\udcff.ska"},
        {"v\xfe.ska", "v\\udcfe.ska"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.escaped);
        ASSERT_TRUE(WriteEncoded(MakeSource(2, 2), FORMAT_SKA, WorkPath(c.name)));
        const RunResult r = Run({"info", "--json", WorkPath(c.name)});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> aLines = Lines(r.out);
        ASSERT_EQ(aLines.size(), 1u) << r.out;
        EXPECT_NE(aLines[0].find(c.escaped), std::string::npos) << aLines[0];
        const auto fields = ParseJsonLine(aLines[0]);
        ASSERT_TRUE(fields) << aLines[0];
        EXPECT_EQ(fields->at("file"), WorkPath(c.name));
        EXPECT_EQ(fields->at("width"), "2");
        fs::remove(WorkPath(c.name));
    }
}

// A name reaches the terminal with its control characters and its bytes that are no UTF-8 as
// \xHH (a backslash doubled), in the text output and in every message: no escape sequence in
// a name can drive the terminal, and two names never print alike.
TEST_F(CliTest, NamesReachTheTerminalQuoted)
{
    for (const char* pszName : {"\x1b[31mred.ska", "a\xff.ska", "a\xfe.ska", "b\\x1b.ska"})
        ASSERT_TRUE(WriteEncoded(MakeSource(2, 2), FORMAT_SKA, WorkPath(pszName)));
    struct Case {
        std::vector<std::string> args;
        bool bOut; // the text is in standard output, else in standard error
        std::string text;
    };
    const std::string strPrefix = "vexmoor-cli: " + WorkPath("");
    const Case aCases[] = {
        {{"info", WorkPath("\x1b[31mred.ska")}, true, WorkPath("\\x1b[31mred.ska: SKA")},
        {{"info", WorkPath("a\xff.ska")}, true, WorkPath("a\\xff.ska: SKA")},
        {{"info", WorkPath("a\xfe.ska")}, true, WorkPath("a\\xfe.ska: SKA")},
        {{"info", WorkPath("b\\x1b.ska")}, true, WorkPath("b\\\\x1b.ska: SKA")},
        // C1 controls (U+009B is a terminal's one-byte CSI) and DEL too.
        {{"info", WorkPath("gone\xc2\x9b"
                           "2J\x7f.png")},
         false,
         strPrefix + "gone\\xc2\\x9b2J\\x7f.png: Can't open file: "},
        {{"convert", WorkPath("\x1b]0;owned\x07.png"), WorkPath("out.png")},
         false,
         strPrefix + "\\x1b]0;owned\\x07.png: Can't open file: "},
        {{"info", "--\x1b[2J"}, false, "unknown option '--\\x1b[2J'"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.text);
        const RunResult r = Run(c.args);
        const std::string& strStream = c.bOut ? r.out : r.err;
        EXPECT_NE(strStream.find(c.text), std::string::npos) << strStream;
        for (const std::string* pText : {&r.out, &r.err}) {
            EXPECT_EQ(pText->find('\x1b'), std::string::npos) << *pText;
            EXPECT_EQ(pText->find('\x9b'), std::string::npos) << *pText;
        }
    }
}

// An endless device whose first bytes are no picture is refused at once (the check of a
// pipe's start is the document's to test; this is the whole tool at its default budget).
TEST_F(CliTest, AnEndlessDeviceIsRefusedByItsFirstBytes)
{
    const std::vector<std::vector<std::string>> aRuns = {
        {"info", "/dev/zero"},
        {"info", "--json", "/dev/zero"},
        {"convert", "/dev/zero", WorkPath("out.png")},
    };
    for (const std::vector<std::string>& aArgs : aRuns) {
        SCOPED_TRACE(aArgs.size());
        const pid_t pid = Start(aArgs);
        ASSERT_NE(pid, 0);
        const std::optional<int> nWait = WaitBounded(pid);
        ASSERT_TRUE(nWait) << "vexmoor-cli did not end within 20 s: it reads on";
        ASSERT_TRUE(WIFEXITED(*nWait));
        EXPECT_EQ(WEXITSTATUS(*nWait), 1);
        EXPECT_EQ(ReadText(PathOf("stderr")),
                  std::string("vexmoor-cli: /dev/zero: ") + TEXT_DECODE_UNKNOWN + "\n");
        EXPECT_TRUE(WorkListing().empty());
    }
}

// What the operations must do, on a grid of the pixels' top-down indices.
struct Grid {
    std::uint32_t width = 0, height = 0;
    std::vector<int> cells; // row by row from the top
    int At(std::uint32_t x, std::uint32_t r) const { return cells[r * width + x]; }
};

Grid GridOf(std::uint32_t w, std::uint32_t h,
            const std::function<int(std::uint32_t, std::uint32_t)>& f)
{
    Grid g{w, h, {}};
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t x = 0; x < w; ++x)
            g.cells.push_back(f(x, r));
    return g;
}

Grid GridOf(const CKitImage& image)
{
    return GridOf(image.ImageWidth(), image.ImageHeight(), [&](std::uint32_t x, std::uint32_t r) {
        return image.PixelIndexAt(x, image.KitRowFromTop(r));
    });
}

TEST_F(CliTest, ConvertAppliesCropsAndTurnsInOrder)
{
    const CKitImage source = MakeSource(7, 5);
    ASSERT_TRUE(WriteEncoded(source, FORMAT_SKA, WorkPath("in.ska")));
    const Grid start = GridOf(source);
    // On screen: a left turn sends column c of row r to column r of row width-1-c.
    auto left = [](const Grid& g) {
        return GridOf(g.height, g.width,
                      [&](std::uint32_t x, std::uint32_t r) { return g.At(g.width - 1 - r, x); });
    };
    auto right = [](const Grid& g) {
        return GridOf(g.height, g.width,
                      [&](std::uint32_t x, std::uint32_t r) { return g.At(r, g.height - 1 - x); });
    };
    auto crop = [](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
        return [=](const Grid& g) {
            return GridOf(w, h,
                          [&](std::uint32_t x, std::uint32_t r) { return g.At(x0 + x, y0 + r); });
        };
    };
    struct Case {
        const char* out;
        std::vector<std::string> options;
        Grid expected;
    };
    const Case aCases[] = {
        {"same.bmp", {}, start},
        {"crop.ska", {"--crop", "1,2,3,2"}, crop(1, 2, 3, 2)(start)},
        {"corner.bmp", {"--crop=6,4,1,1"}, crop(6, 4, 1, 1)(start)},
        {"whole.ska", {"--crop", "0,0,7,5"}, start},
        {"left.bmp", {"--rotate", "left"}, left(start)},
        {"right.ska", {"--rotate=right"}, right(start)},
        {"round.ska", {"--rotate", "left", "--rotate", "right"}, start},
        {"half.bmp", {"--rotate", "right", "--rotate", "right"}, right(right(start))},
        {"crop-left.ska", {"--crop", "1,0,4,2", "--rotate", "left"}, left(crop(1, 0, 4, 2)(start))},
        {"left-crop.ska", {"--rotate", "left", "--crop", "1,0,4,2"}, crop(1, 0, 4, 2)(left(start))},
        {"two-crops.bmp",
         {"--crop", "1,1,5,4", "--rotate", "right", "--crop", "0,2,3,2"},
         crop(0, 2, 3, 2)(right(crop(1, 1, 5, 4)(start)))},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> aArgs = {"convert"};
        aArgs.insert(aArgs.end(), c.options.begin(), c.options.end());
        aArgs.push_back(WorkPath("in.ska"));
        aArgs.push_back(WorkPath(c.out));
        const RunResult r = Run(aArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        CKitImage result;
        ASSERT_TRUE(DecodeBytes(ReadBytes(WorkPath(c.out)), FORMAT_UNKNOWN, result))
            << result.LastErrorText();
        EXPECT_EQ(result.FormatCode(),
                  std::string(c.out).ends_with(".bmp") ? FORMAT_BMP : FORMAT_SKA);
        const Grid got = GridOf(result);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.cells, c.expected.cells);
    }
}

// A JPEG to a JPEG by crops and turns on its block grid moves the coefficients; --reencode
// decodes and encodes anew at quality 90; crops and turns off the grid are encoded anyway.
TEST_F(CliTest, ConvertMovesJpegBlocksUnlessAskedToEncode)
{
    // 4:2:2 has 16 x 8 iMCUs: turned left, the crop's corner lies on the turned grid only.
    const std::vector<std::uint8_t> aSource = MakeJpeg(70, 45, JpegSampling::S422, true);
    ASSERT_TRUE(WriteBytes(WorkPath("in.jpg"), aSource));
    JpegCoefficients src;
    ASSERT_TRUE(ReadJpegCoefficients(aSource, src));
    struct Case {
        const char* out;
        std::uint32_t x; // the crop is x,8,32,24, then a left turn
        bool reencode;
        bool lossless;
    };
    const Case aCases[] = {
        {"moved.jpg", 16, false, true},
        {"encoded.jpg", 16, true, false},
        {"off-grid.jpg", 8, false, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> aArgs = {"convert", "--crop", std::to_string(c.x) + ",8,32,24",
                                          "--rotate", "left"};
        if (c.reencode)
            aArgs.push_back("--reencode");
        aArgs.push_back(WorkPath("in.jpg"));
        aArgs.push_back(WorkPath(c.out));
        const RunResult r = Run(aArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        CKitImage positions = MakePositionImage(70, 45);
        ASSERT_TRUE(positions.CropTo(c.x, 8, c.x + 32, 32));
        ASSERT_TRUE(positions.TurnLeft());
        JpegCoefficients out;
        ASSERT_TRUE(ReadJpegCoefficients(ReadBytes(WorkPath(c.out)), out));
        // An encoded file has quality 90's tables, never the source's quality 75 ones.
        EXPECT_EQ(static_cast<bool>(CoefficientsMoved(src, out, positions)), c.lossless);
    }
    // A crop outside the image is refused as before.
    const RunResult r =
        Run({"convert", "--crop", "64,0,16,8", WorkPath("in.jpg"), WorkPath("outside.jpg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lies outside the 70x45 image"), std::string::npos) << r.err;
}

// A JPEG whose scans cost more work than a decode of its picture may spend is refused when
// turned as when decoded: at once, before a coefficient is read, with the decoder's reason.
TEST_F(CliTest, ConvertRefusesAJpegWhoseScansCostTooMuch)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        int status;
        const char* err; // the reason given, after "vexmoor-cli: IN: "; empty: none
    };
    const Case aCases[] = {
        // 442 scans, about 200 M coefficient visits where the picture allows 128 M.
        {"work", MakeManyScanJpeg(1600, 1200, 3, 2), 1, "JPEG: too many scans for its size (scan "},
        {"count", MakeManyScanJpeg(64, 48, 3, 3), 1,
         "JPEG: too many scans for its size (more than 500)"},
        {"few", MakeManyScanJpeg(64, 48, 1, 1), 0, ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        ASSERT_TRUE(WriteBytes(WorkPath("in.jpg"), c.jpeg));
        const RunResult r = Run({"convert", "--max-memory", "268435456", "--rotate", "right",
                                 WorkPath("in.jpg"), WorkPath("out.jpg")});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            fs::remove(WorkPath("out.jpg"));
        } else {
            EXPECT_EQ(r.err.rfind("vexmoor-cli: " + WorkPath("in.jpg") + ": " + c.err, 0), 0u)
                << r.err;
        }
        EXPECT_EQ(WorkListing(), std::vector<std::string>{"in.jpg"});
    }
}

// What a convert found on its way is said on standard error as a warning, and the exit status
// stays 0: why a JPEG could not be had without loss, and a file that only lacks its end marker
// (whose blocks are then moved all the same).
TEST_F(CliTest, ConvertSaysWhatItFoundOnTheWay)
{
    const std::vector<std::uint8_t> aBaseline = MakeJpeg(64, 48, JpegSampling::S420, false);
    const std::vector<std::uint8_t> aProgressive = MakeJpeg(64, 48, JpegSampling::S420, true);
    const auto cutAt = [](const std::vector<std::uint8_t>& aJpeg, std::size_t nKeep) {
        return std::vector<std::uint8_t>(aJpeg.begin(), aJpeg.begin() + nKeep);
    };
    // The progressive file without its last scan: the marker of a scan is 0xFF 0xDA.
    std::size_t nLastScan = aProgressive.size() - 2;
    while (nLastScan > 0 &&
           !(aProgressive[nLastScan] == 0xFF && aProgressive[nLastScan + 1] == 0xDA))
        --nLastScan;
    const std::string strEncoded = "encoded anew at quality 90: ";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::vector<std::string> ops;
        const std::vector<std::uint8_t>* pMoved; // the file whose blocks OUT has; null: encoded
        std::string warning; // after "vexmoor-cli: IN: warning: "; empty: nothing said
    };
    const Case aCases[] = {
        {"whole", aBaseline, {"--rotate", "right"}, &aBaseline, ""},
        {"crop off the grid",
         aBaseline,
         {"--crop", "8,0,32,32"},
         nullptr,
         strEncoded + "the crop's left edge is not on the 16-pixel grid"},
        {"turn of a ragged side",
         MakeJpeg(64, 40, JpegSampling::S420, false),
         {"--rotate", "right"},
         nullptr,
         strEncoded +
             "the turn brings a part block to the left edge (the file's height, 40, is not a "
             "multiple of 16)"},
        {"no end marker",
         cutAt(aBaseline, aBaseline.size() - 2),
         {"--rotate", "right"},
         &aBaseline,
         "the file lacks its end marker, but every block is there"},
        {"progressive, no end marker",
         cutAt(aProgressive, aProgressive.size() - 2),
         {"--rotate", "right"},
         &aProgressive,
         "the file lacks its end marker, but every block is there"},
        {"rows missing",
         cutAt(aBaseline, aBaseline.size() / 2),
         {"--rotate", "right"},
         nullptr,
         strEncoded + "the file's data ends early"},
        {"progressive, last scan missing",
         cutAt(aProgressive, nLastScan),
         {"--rotate", "right"},
         nullptr,
         strEncoded + "the file's data ends early"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(WorkPath("in.jpg"), c.jpeg));
        std::vector<std::string> aArgs = {"convert"};
        aArgs.insert(aArgs.end(), c.ops.begin(), c.ops.end());
        aArgs.push_back(WorkPath("in.jpg"));
        aArgs.push_back(WorkPath("out.jpg"));
        const RunResult r = Run(aArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.warning.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(
                r.err.find("vexmoor-cli: " + WorkPath("in.jpg") + ": warning: " + c.warning + "\n"),
                std::string::npos)
                << r.err;
        const std::vector<std::uint8_t> aOut = ReadBytes(WorkPath("out.jpg"));
        CKitImage out;
        ASSERT_TRUE(DecodeBytes(aOut, FORMAT_JPG, out));
        if (c.pMoved) {
            CKitImage positions = MakePositionImage(64, 48);
            ASSERT_TRUE(positions.TurnRight());
            JpegCoefficients source, moved;
            ASSERT_TRUE(ReadJpegCoefficients(*c.pMoved, source));
            ASSERT_TRUE(ReadJpegCoefficients(aOut, moved));
            EXPECT_TRUE(CoefficientsMoved(source, moved, positions));
        }
    }
}

// A picture that the decoder had to make up in part is written, and the decoder's word on it
// goes to standard error as a warning; the exit status stays 0.
TEST_F(CliTest, ConvertPassesOnTheDecodersWarning)
{
    const std::vector<std::uint8_t> aWhole = MakeJpeg(64, 239, JpegSampling::S420, false);
    const std::vector<std::uint8_t> aCut(aWhole.begin(), aWhole.begin() + aWhole.size() / 5);
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(aCut, FORMAT_JPG, decoded));
    if (!decoded.WarningText()[0])
        GTEST_SKIP() << "this build's JPEG decoder says nothing of a file that ends early";
    ASSERT_TRUE(WriteBytes(WorkPath("in.jpg"), aCut));
    const RunResult r = Run({"convert", WorkPath("in.jpg"), WorkPath("out.png")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "vexmoor-cli: " + WorkPath("in.jpg") + ": warning: " + decoded.WarningText() + "\n");
}

// A JPEG coming down a pipe is read once: the look for a lossless convert leaves it alone.
TEST_F(CliTest, JpegFromAPipeConvertsOnce)
{
    const std::vector<std::uint8_t> aJpeg = MakeJpeg(40, 24, JpegSampling::S420, false);
    const std::string strPipe = WorkPath("pipe.jpg");
    ASSERT_EQ(mkfifo(strPipe.c_str(), 0600), 0) << std::strerror(errno);
    const std::optional<int> nWait =
        RunOnPipe({"convert", "--crop", "4,0,20,16", strPipe, WorkPath("out.jpg")}, strPipe, aJpeg);
    ASSERT_TRUE(nWait.has_value()) << "vexmoor-cli convert from a pipe did not end within 20 s";
    ASSERT_TRUE(WIFEXITED(*nWait));
    EXPECT_EQ(WEXITSTATUS(*nWait), 0) << ReadText(PathOf("stderr"));
    CKitImage out;
    ASSERT_TRUE(DecodeBytes(ReadBytes(WorkPath("out.jpg")), FORMAT_JPG, out));
    EXPECT_EQ(out.ImageWidth(), 20u);
}

TEST_F(CliTest, InfoJsonGivesAJpegsIMcu)
{
    struct Case {
        JpegSampling sampling;
        const char* imcu;
    };
    for (const Case& c : {Case{JpegSampling::S420, "[16,16]"}, Case{JpegSampling::S422, "[16,8]"},
                          Case{JpegSampling::GREY, "[8,8]"}}) {
        SCOPED_TRACE(SamplingName(c.sampling));
        ASSERT_TRUE(WriteBytes(WorkPath("in.jpg"), MakeJpeg(40, 24, c.sampling, false)));
        const RunResult r = Run({"info", "--json", WorkPath("in.jpg")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"imcu\":") + c.imcu + "}"), std::string::npos) << r.out;
    }
    // Other formats have no iMCU.
    ASSERT_TRUE(WriteEncoded(MakeSource(7, 5), FORMAT_BMP, WorkPath("in.bmp")));
    const RunResult r = Run({"info", "--json", WorkPath("in.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("imcu"), std::string::npos) << r.out;
}

TEST_F(CliTest, FailedConvertLeavesNoOutputAndKeepsAnExistingOne)
{
    ASSERT_TRUE(WriteEncoded(MakeSource(7, 5), FORMAT_SKA, WorkPath("in.ska")));
    ASSERT_TRUE(WriteEncoded(
        MakeImage(4, 4, 24, [](std::uint32_t x, std::uint32_t) { return x * 0x111111u; }),
        FORMAT_BMP, WorkPath("colour.bmp")));
    const std::string in = WorkPath("in.ska");
    struct Case {
        std::vector<std::string> args; // OUT is appended
        const char* out;
        std::string blamed; // the file the message names
        std::string text;
    };
    const Case aCases[] = {
        {{"convert", WorkPath("missing.ska")},
         "out.bmp",
         WorkPath("missing.ska"),
         std::string("Can't open file: ") + std::strerror(ENOENT)},
        {{"convert", "--crop", "5,0,3,1", in},
         "out.bmp",
         in,
         "crop 5,0,3,1 lies outside the 7x5 image"},
        {{"convert", "--crop", "0,5,1,1", in},
         "out.bmp",
         in,
         "crop 0,5,1,1 lies outside the 7x5 image"},
        {{"convert", "--rotate", "left", "--crop", "0,0,7,5", in},
         "out.bmp",
         in,
         "crop 0,0,7,5 lies outside the 5x7 image"},
        {{"convert", "--page", "1", in}, "out.bmp", in, "page 1 out of range (1 page)"},
        {{"convert", WorkPath("colour.bmp")}, "out.ska", "", TEXT_SKA_DEPTH},
        {{"convert", in}, "out.xyz", "", SAVE_NO_FORMAT},
        {{"convert", in}, "out", "", SAVE_NO_FORMAT},
    };
    const std::vector<std::uint8_t> aOld = {'k', 'e', 'e', 'p'};
    for (bool bExisting : {false, true}) {
        for (const Case& c : aCases) {
            SCOPED_TRACE(std::string(c.out) + " " + c.text + (bExisting ? " (existing)" : ""));
            if (bExisting) {
                ASSERT_TRUE(WriteBytes(WorkPath(c.out), aOld));
            }
            const std::vector<std::string> aBefore = WorkListing();
            std::vector<std::string> aArgs = c.args;
            aArgs.push_back(WorkPath(c.out));
            const RunResult r = Run(aArgs);
            EXPECT_EQ(r.status, 1);
            const std::string strBlamed = c.blamed.empty() ? WorkPath(c.out) : c.blamed;
            EXPECT_EQ(r.err, "vexmoor-cli: " + strBlamed + ": " + c.text + "\n");
            EXPECT_EQ(WorkListing(), aBefore);
            if (bExisting) {
                EXPECT_EQ(ReadBytes(WorkPath(c.out)), aOld);
            }
            fs::remove(WorkPath(c.out));
        }
    }
}

TEST_F(CliTest, ConvertReadsTheAskedPage)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not available";
    for (const ManifestRow& row : ManifestRows(FORMAT_ICO)) {
        if (row.expect != "ok" || row.frames < 2)
            continue;
        const std::vector<std::uint8_t> aBytes = ReadBytes(CorpusPath(row.path));
        CKitImage reference;
        if (!DecodeBytes(aBytes, FORMAT_ICO, reference, 1))
            continue;
        SCOPED_TRACE(row.path);
        const RunResult r =
            Run({"convert", "--page", "1", CorpusPath(row.path), WorkPath("page.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        CKitImage result;
        ASSERT_TRUE(DecodeBytes(ReadBytes(WorkPath("page.bmp")), FORMAT_BMP, result));
        EXPECT_TRUE(SamePixels(result, reference));

        const RunResult beyond = Run({"convert", "--page", std::to_string(row.frames),
                                      CorpusPath(row.path), WorkPath("beyond.bmp")});
        EXPECT_EQ(beyond.status, 1);
        EXPECT_FALSE(fs::exists(WorkPath("beyond.bmp")));
        return;
    }
    GTEST_SKIP() << "no multi-page icon this build decodes";
}

TEST_F(CliTest, CorpusPaletteBitmapSurvivesSkaRoundTrip)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not available";
    std::string strSource;
    for (const ManifestRow& row : ManifestRows(FORMAT_BMP)) {
        if (row.expect == "ok" && row.bits == "8" && row.path.ends_with("/pal8.bmp"))
            strSource = CorpusPath(row.path);
    }
    if (strSource.empty())
        GTEST_SKIP() << "no 8-bit palette bitmap in the corpus";
    CKitImage original;
    ASSERT_TRUE(DecodeBytes(ReadBytes(strSource), FORMAT_BMP, original))
        << original.LastErrorText();

    RunResult r = Run({"convert", strSource, WorkPath("mid.ska")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"convert", WorkPath("mid.ska"), WorkPath("back.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    CKitImage back;
    ASSERT_TRUE(DecodeBytes(ReadBytes(WorkPath("back.bmp")), FORMAT_BMP, back))
        << back.LastErrorText();
    EXPECT_TRUE(SamePixels(back, original));
    EXPECT_EQ(GridOf(back).cells, GridOf(original).cells);
}

} // namespace

namespace
{

// A convert ended by a signal while it writes leaves no temporary behind.
TEST_F(CliTest, ConvertEndedBySignalLeavesNoTemporary)
{
    // Noise compresses slowly, so the write is still going when the signal comes.
    std::uint32_t nState = 12345;
    const CKitImage big = MakeImage(3000, 3000, 24, [&nState](std::uint32_t, std::uint32_t) {
        nState = nState * 1664525u + 1013904223u;
        return nState >> 8;
    });
    ASSERT_TRUE(WriteEncoded(big, FORMAT_BMP, WorkPath("big.bmp")));
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        const pid_t pid = Start({"convert", WorkPath("big.bmp"), WorkPath("out.png")});
        ASSERT_NE(pid, 0);
        // The temporary ".out.png.XXXXXX" appears once the image is read; 60 s at most.
        bool bWriting = false;
        for (int i = 0; i < 6000 && !bWriting; ++i) {
            for (const std::string& strName : WorkListing())
                bWriting = bWriting || strName.rfind(".out.png.", 0) == 0;
            if (!bWriting)
                usleep(10000);
        }
        kill(pid, nSignal);
        const int nWait = Wait(pid);
        ASSERT_TRUE(bWriting) << "the convert wrote no temporary within 60 s";
        EXPECT_TRUE(WIFSIGNALED(nWait) && WTERMSIG(nWait) == nSignal)
            << "the convert did not end by the signal";
        EXPECT_EQ(WorkListing(), std::vector<std::string>{"big.bmp"});
    }
}

// Temporaries of the same target that an earlier program left a day ago go with the next
// convert to that target; fresh ones and those of other targets stay.
TEST_F(CliTest, ConvertRemovesStaleTemporariesOfItsTarget)
{
    ASSERT_TRUE(WriteEncoded(MakeSource(4, 3), FORMAT_BMP, WorkPath("in.bmp")));
    const std::vector<std::uint8_t> aJunk = {1, 2, 3};
    for (const char* pszName : {".out.png.AAAAAA", ".out.png.BBBBBB", ".other.png.CCCCCC"})
        ASSERT_TRUE(WriteBytes(WorkPath(pszName), aJunk));
    const timespec old[2] = {{std::time(nullptr) - 2 * 24 * 3600, 0},
                             {std::time(nullptr) - 2 * 24 * 3600, 0}};
    for (const char* pszName : {".out.png.AAAAAA", ".other.png.CCCCCC"})
        ASSERT_EQ(utimensat(AT_FDCWD, WorkPath(pszName).c_str(), old, 0), 0);
    const RunResult run = Run({"convert", WorkPath("in.bmp"), WorkPath("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WorkListing(), (std::vector<std::string>{".other.png.CCCCCC", ".out.png.BBBBBB",
                                                       "in.bmp", "out.png"}));
}

} // namespace

namespace
{

// A pipe named like a file gives its bytes once: a picture whose extension names another
// format is still read by its content, and the program does not wait for a second writer.
TEST_F(CliTest, PipeInputIsReadOnce)
{
    ASSERT_TRUE(WriteEncoded(MakeSource(7, 5), FORMAT_SKA, WorkPath("grey.ska")));
    const std::vector<std::uint8_t> aBytes = ReadBytes(WorkPath("grey.ska"));
    const std::string strPipe = WorkPath("pipe.bmp");
    ASSERT_EQ(mkfifo(strPipe.c_str(), 0600), 0) << std::strerror(errno);
    // The writer's open waits for the reader; a program that never opens is caught.
    const std::optional<int> nWait = RunOnPipe({"info", strPipe}, strPipe, aBytes);
    ASSERT_TRUE(nWait.has_value()) << "vexmoor-cli info on a pipe did not end within 20 s";
    ASSERT_TRUE(WIFEXITED(*nWait));
    EXPECT_EQ(WEXITSTATUS(*nWait), 0) << ReadText(PathOf("stderr"));
    EXPECT_NE(ReadText(PathOf("stdout")).find("7x5"), std::string::npos)
        << ReadText(PathOf("stdout"));
}

} // namespace
