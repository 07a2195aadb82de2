// vexmoor-cli: the image kit and the document's file rules for scripts.
//
//   vexmoor-cli info [--json] [--max-memory BYTES] FILE...
//   vexmoor-cli convert [--page N] [--crop X,Y,W,H] [--rotate left|right]... [--reencode]
//                       [--max-memory BYTES] IN OUT
//
// Exit status 0 on success, 1 when a file failed, 2 on a usage error.

#include "cli/JsonText.h"
#include "document/FormatTable.h"
#include "document/ImageFile.h"
#include "document/JpegSave.h"
#include "framework/TextFormat.h"
#include "imaging/CodecTable.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitImage.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr const char PROGRAM[] = "vexmoor-cli";
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char USAGE[] =
    "Usage: vexmoor-cli info [--json] [--max-memory BYTES] FILE...\n"
    "       vexmoor-cli convert [--page N] [--crop X,Y,W,H] [--rotate left|right]... [--reencode]\n"
    "                           [--max-memory BYTES] IN OUT\n"
    "       vexmoor-cli --help | --version\n"
    "\n"
    "info     prints format, size, depth, frames, resolution and transparency of each FILE,\n"
    "         read from the file's header where its format has one\n"
    "  --json             one JSON object per line instead of text; a JPEG's also gives its\n"
    "                     iMCU (\"imcu\": [width, height]), the grid lossless crops start on;\n"
    "                     a byte of a name that is not UTF-8 comes as \"\\udcHH\"\n"
    "convert  reads IN (format by its extension, else by its content), applies the crops\n"
    "         and rotations in the order given and writes OUT in the format its extension\n"
    "         names; OUT is replaced only when everything succeeded\n"
    "  --page N           read page N (counted from 0) of a multi-page file\n"
    "  --crop X,Y,W,H     keep W x H pixels from column X, row Y (from the top-left)\n"
    "  --rotate left      a quarter turn counter-clockwise\n"
    "  --rotate right     a quarter turn clockwise\n"
    "both\n"
    "  --max-memory BYTES the largest picture a file may decode to, in bytes (default: a\n"
    "                     quarter of this machine's memory, at least 268435456)\n"
    "  --reencode         always decode and encode anew; without it a JPEG written from a\n"
    "                     JPEG moves the input's compressed blocks instead, without loss,\n"
    "                     wherever the crops and turns allow (a crop's left and top on the\n"
    "                     iMCU grid, turns of whole iMCUs)\n"
    "\n"
    "Names in text and messages show control characters and bytes that are not UTF-8 as\n"
    "\\xHH, and a backslash as \\\\.\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 usage error.\n";

// Names and arguments reach the terminal quoted (TerminalText): one holding an escape sequence
// must not drive it.
int UsageError(const std::string& strMessage)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                 TerminalText(strMessage).c_str(), PROGRAM);
    return EXIT_USAGE;
}

int FileError(const std::string& strFile, const char* szText)
{
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, TerminalText(strFile).c_str(),
                 TerminalText(szText).c_str());
    return EXIT_FAILED;
}

// Something a script should know about a file that did not stop the command.
void FileWarning(const std::string& strFile, const std::string& strText)
{
    std::fprintf(stderr, "%s: %s: warning: %s\n", PROGRAM, strFile.c_str(), strText.c_str());
}

// Everything printed must have arrived: a full disk behind a redirection is a failure.
int FinishOutput(int nStatus)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: standard output: %s\n", PROGRAM, std::strerror(errno));
        return EXIT_FAILED;
    }
    return nStatus;
}

// A decimal number without sign, spaces or anything after it, at most nMax.
template <typename T> bool ParseNumber(std::string_view s, T nMax, T& nOut)
{
    T n = 0;
    const char* pEnd = s.data() + s.size();
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return false;
    const auto result = std::from_chars(s.data(), pEnd, n);
    if (result.ec != std::errc() || result.ptr != pEnd || n > nMax)
        return false;
    nOut = n;
    return true;
}

struct Operation {
    enum Kind { CROP, TURN_LEFT, TURN_RIGHT } kind;
    std::uint32_t x = 0, y = 0, width = 0, height = 0; // crop rectangle, from the top-left
};

bool ParseCrop(std::string_view s, Operation& op)
{
    std::uint32_t aValues[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t nComma = i < 3 ? s.find(',') : s.size();
        if (nComma == std::string_view::npos ||
            !ParseNumber<std::uint32_t>(s.substr(0, nComma), UINT32_MAX, aValues[i]))
            return false;
        s.remove_prefix(i < 3 ? nComma + 1 : nComma);
    }
    op = Operation{Operation::CROP, aValues[0], aValues[1], aValues[2], aValues[3]};
    return aValues[2] > 0 && aValues[3] > 0;
}

// Walks a command's arguments: options (with "--name value" or "--name=value") until "--",
// everything else positional.
class CArgs
{
public:
    CArgs(int argc, char** argv, int nFirst) : m_aArgs(argv + nFirst, argv + argc) {}

    // The next argument, false when none is left. bOption says whether it is an option;
    // an option's "=value" part is cut off and kept for Value.
    bool Next(std::string& strArg, bool& bOption)
    {
        m_bHasInlineValue = false;
        while (m_nNext < m_aArgs.size()) {
            strArg = m_aArgs[m_nNext++];
            bOption = !m_bOptionsEnded && strArg.size() > 1 && strArg[0] == '-';
            if (bOption && strArg == "--") {
                m_bOptionsEnded = true;
                continue;
            }
            const std::size_t nEquals = strArg.find('=');
            if (bOption && strArg.starts_with("--") && nEquals != std::string::npos) {
                m_strInlineValue = strArg.substr(nEquals + 1);
                m_bHasInlineValue = true;
                strArg.resize(nEquals);
            }
            return true;
        }
        return false;
    }
    // The value of the option just returned by Next; false when none follows.
    bool Value(std::string& strValue)
    {
        if (m_bHasInlineValue) {
            strValue = m_strInlineValue;
            m_bHasInlineValue = false;
            return true;
        }
        if (m_nNext >= m_aArgs.size())
            return false;
        strValue = m_aArgs[m_nNext++];
        return true;
    }
    bool HasInlineValue() const { return m_bHasInlineValue; }

private:
    std::vector<std::string> m_aArgs;
    std::size_t m_nNext = 0;
    bool m_bOptionsEnded = false;
    bool m_bHasInlineValue = false;
    std::string m_strInlineValue;
};

// --max-memory BYTES, which both commands take: the kit's memory limit for this run.
class CMemoryOption
{
public:
    static bool Names(const std::string& strArg) { return strArg == "--max-memory"; }
    // Takes the option's value and sets the limit; EXIT_OK, or the status of a usage error.
    int Take(CArgs& args, const std::string& strCommand)
    {
        std::string strValue;
        if (!args.Value(strValue))
            return UsageError(strCommand + ": --max-memory needs a number of bytes");
        if (m_bGiven)
            return UsageError(strCommand + ": --max-memory given twice");
        std::uint64_t nBytes = 0;
        if (!ParseNumber<std::uint64_t>(strValue, UINT64_MAX, nBytes) || nBytes == 0)
            return UsageError(strCommand + ": bad memory budget '" + strValue +
                              "' (want a whole number of bytes above 0)");
        m_bGiven = true;
        SetKitMemoryLimit(nBytes);
        return EXIT_OK;
    }

private:
    bool m_bGiven = false;
};

const char* FormatName(int nFormat)
{
    const CodecEntry* pCodec = FindCodec(nFormat);
    return pCodec ? pCodec->name : "unknown";
}

void PrintInfoText(const std::string& strFile, const KitImageInfo& info)
{
    std::string strTransparent = "none";
    if (info.transparentIndex >= 0)
        strTransparent = std::to_string(info.transparentIndex);
    std::printf("%s: %s (format %d), %ux%u, %u bpp, %d frame%s, %dx%d dpi, alpha %s, "
                "transparent index %s\n",
                TerminalText(strFile).c_str(), FormatName(info.format), info.format, info.width,
                info.height, info.bpp, info.frames, info.frames == 1 ? "" : "s", info.dpiX,
                info.dpiY, info.alpha ? "yes" : "no", strTransparent.c_str());
}

// A JPEG's iMCU, the block grid its lossless crops start on; nothing for other files.
void PrintInfoJson(const std::string& strFile, const KitImageInfo& info, const JpegLayout* pLayout)
{
    std::string strImcu;
    if (pLayout)
        strImcu = ",\"imcu\":[" + std::to_string(pLayout->imcuWidth) + "," +
                  std::to_string(pLayout->imcuHeight) + "]";
    std::printf("{\"file\":%s,\"format\":%d,\"format_name\":%s,\"width\":%u,\"height\":%u,"
                "\"bpp\":%u,\"frames\":%d,\"dpi\":[%d,%d],\"alpha\":%s,\"transparent_index\":%d"
                "%s}\n",
                JsonString(strFile).c_str(), info.format,
                JsonString(FormatName(info.format)).c_str(), info.width, info.height, info.bpp,
                info.frames, info.dpiX, info.dpiY, info.alpha ? "true" : "false",
                info.transparentIndex, strImcu.c_str());
}

int RunInfo(CArgs& args)
{
    bool bJson = false;
    CMemoryOption memory;
    std::vector<std::string> aFiles;
    std::string strArg;
    bool bOption = false;
    while (args.Next(strArg, bOption)) {
        if (!bOption) {
            aFiles.push_back(strArg);
        } else if (CMemoryOption::Names(strArg)) {
            if (const int nStatus = memory.Take(args, "info"); nStatus != EXIT_OK)
                return nStatus;
        } else if (strArg == "--json") {
            if (args.HasInlineValue())
                return UsageError("info: --json takes no value");
            bJson = true;
        } else {
            return UsageError("info: unknown option '" + strArg + "'");
        }
    }
    if (aFiles.empty())
        return UsageError("info: no FILE given");

    int nStatus = EXIT_OK;
    for (const std::string& strFile : aFiles) {
        // Headers only: a picture of any size answers at once, within any memory budget.
        CKitImage image;
        KitImageInfo info;
        if (!ReadImageInfo(strFile, 0, image, info)) {
            std::fflush(stdout); // keep the reports in the order of the files
            nStatus = FileError(strFile, image.LastErrorText());
            continue;
        }
        if (bJson) {
            // A JPEG's iMCU comes from its own bytes, read only for that.
            JpegOrigin origin;
            const bool bJpeg =
                info.format == FORMAT_JPG && MakeJpegOrigin(ReadJpegFileBytes(strFile), origin);
            PrintInfoJson(strFile, info, bJpeg ? &origin.layout : nullptr);
        } else {
            PrintInfoText(strFile, info);
        }
    }
    return FinishOutput(nStatus);
}

// Converts a JPEG IN to OUT by moving its blocks, when IN is a JPEG the reading rules take for
// one and every operation fits in the image. NOT_MOVED leaves OUT alone, and the ordinary way
// reports whatever is wrong with IN or the operations; strWhy then says why the blocks could not
// be moved (empty when IN is no JPEG or an operation does not fit), and after WRITTEN what
// moving them found, if anything. REFUSED: IN costs more work to read than a decode may spend,
// as status's error text says.
JpegBlocksSave ConvertWithoutLoss(const std::string& strIn,
                                  const std::vector<Operation>& aOperations,
                                  const std::string& strOut, CKitImage& status, std::string& strWhy)
{
    JpegOrigin origin;
    if (!MakeJpegOrigin(ReadJpegFileBytes(strIn), origin))
        return JpegBlocksSave::NOT_MOVED;
    CJpegGeometry& geometry = origin.geometry;
    for (const Operation& op : aOperations) {
        switch (op.kind) {
        case Operation::CROP:
            if (std::uint64_t{op.x} + op.width > geometry.Width() ||
                std::uint64_t{op.y} + op.height > geometry.Height())
                return JpegBlocksSave::NOT_MOVED;
            geometry.CropTo(op.x, op.y, std::int64_t{op.x} + op.width,
                            std::int64_t{op.y} + op.height);
            break;
        case Operation::TURN_LEFT:
            geometry.TurnLeft();
            break;
        case Operation::TURN_RIGHT:
            geometry.TurnRight();
            break;
        }
    }
    const auto pSource = origin.pBytes->Load();
    if (!pSource)
        return JpegBlocksSave::NOT_MOVED;
    // The resolution is the one decoding would have given the image.
    return MoveJpegBlocks(strOut, *pSource, origin, origin.layout.dpiX, origin.layout.dpiY, status,
                          strWhy);
}

int RunConvert(CArgs& args)
{
    std::uint32_t nPage = 0;
    bool bPageGiven = false;
    CMemoryOption memory;
    bool bReencode = false;
    std::vector<Operation> aOperations;
    std::vector<std::string> aFiles;
    std::string strArg;
    bool bOption = false;
    while (args.Next(strArg, bOption)) {
        if (!bOption) {
            aFiles.push_back(strArg);
            continue;
        }
        std::string strValue;
        if (CMemoryOption::Names(strArg)) {
            if (const int nStatus = memory.Take(args, "convert"); nStatus != EXIT_OK)
                return nStatus;
        } else if (strArg == "--page") {
            if (!args.Value(strValue))
                return UsageError("convert: --page needs a number");
            if (bPageGiven)
                return UsageError("convert: --page given twice");
            if (!ParseNumber<std::uint32_t>(strValue, INT_MAX, nPage))
                return UsageError("convert: bad page number '" + strValue + "'");
            bPageGiven = true;
        } else if (strArg == "--crop") {
            Operation op{};
            if (!args.Value(strValue))
                return UsageError("convert: --crop needs X,Y,W,H");
            if (!ParseCrop(strValue, op))
                return UsageError("convert: bad crop '" + strValue +
                                  "' (want X,Y,W,H: whole numbers, W and H above 0)");
            aOperations.push_back(op);
        } else if (strArg == "--reencode") {
            if (args.HasInlineValue())
                return UsageError("convert: --reencode takes no value");
            bReencode = true;
        } else if (strArg == "--rotate") {
            if (!args.Value(strValue))
                return UsageError("convert: --rotate needs left or right");
            if (strValue == "left")
                aOperations.push_back(Operation{Operation::TURN_LEFT});
            else if (strValue == "right")
                aOperations.push_back(Operation{Operation::TURN_RIGHT});
            else
                return UsageError("convert: bad rotation '" + strValue + "' (want left or right)");
        } else {
            return UsageError("convert: unknown option '" + strArg + "'");
        }
    }
    if (aFiles.size() != 2)
        return UsageError(aFiles.size() < 2 ? "convert: needs IN and OUT"
                                            : "convert: too many files (needs IN and OUT)");
    const std::string& strIn = aFiles[0];
    const std::string& strOut = aFiles[1];

    // A name that can never be written is refused before a large IN is decoded for nothing.
    const int nOutFormat = FormatFromExtension(ExtensionOf(strOut));
    if (nOutFormat == FORMAT_UNKNOWN)
        return FileError(strOut, TEXT_SAVE_NO_FORMAT);

    // A JPEG to a JPEG by crops and turns on its block grid moves the blocks: nothing is
    // decoded, nothing lost. Everything else (and whatever the transformer refuses) goes on.
    // A file whose scans cost more work than a decode may spend is refused here, as decoding
    // it would be.
    const bool bJpegOut = nOutFormat == FORMAT_JPG;
    std::string strWhyEncoded;
    if (bJpegOut && !bReencode && nPage == 0) {
        CKitImage status;
        switch (ConvertWithoutLoss(strIn, aOperations, strOut, status, strWhyEncoded)) {
        case JpegBlocksSave::WRITTEN:
            if (!strWhyEncoded.empty())
                FileWarning(strIn, strWhyEncoded);
            return EXIT_OK;
        case JpegBlocksSave::WRITE_FAILED:
            return FileError(strOut, status.LastErrorText());
        case JpegBlocksSave::REFUSED:
            return FileError(strIn, status.LastErrorText());
        case JpegBlocksSave::NOT_MOVED:
            break;
        }
    }

    CKitImage image;
    std::shared_ptr<const CJpegBytes> pJpeg;
    if (!ReadImageFile(strIn, static_cast<int>(nPage), image, bJpegOut ? &pJpeg : nullptr))
        return FileError(strIn, image.LastErrorText());
    // A picture the decoder had to make up in part (a file that ends early) is still written,
    // but not in silence.
    if (image.WarningText()[0])
        FileWarning(strIn, image.WarningText());
    // Single-image decoders read their one image whatever page is asked for.
    const int nPages = image.FrameCount() > 0 ? image.FrameCount() : 1;
    if (nPage >= static_cast<std::uint32_t>(nPages)) {
        const std::string strText = "page " + std::to_string(nPage) + " out of range (" +
                                    std::to_string(nPages) + (nPages == 1 ? " page)" : " pages)");
        return FileError(strIn, strText.c_str());
    }

    // Every operation works in place: a large image is never copied more than the crop or
    // the turn itself needs.
    for (const Operation& op : aOperations) {
        bool bOk = true;
        switch (op.kind) {
        case Operation::CROP: {
            const std::uint64_t nRight = std::uint64_t{op.x} + op.width;
            const std::uint64_t nBottom = std::uint64_t{op.y} + op.height;
            if (nRight > image.ImageWidth() || nBottom > image.ImageHeight()) {
                char szText[160];
                std::snprintf(szText, sizeof szText,
                              "crop %u,%u,%u,%u lies outside the %ux%u image", op.x, op.y, op.width,
                              op.height, image.ImageWidth(), image.ImageHeight());
                return FileError(strIn, szText);
            }
            // CropTo counts rows from the top, as the rectangle does.
            bOk = image.CropTo(op.x, op.y, static_cast<std::int64_t>(nRight),
                               static_cast<std::int64_t>(nBottom));
            break;
        }
        case Operation::TURN_LEFT:
            bOk = image.TurnLeft();
            break;
        case Operation::TURN_RIGHT:
            bOk = image.TurnRight();
            break;
        }
        if (!bOk)
            return FileError(strIn, image.LastErrorText());
    }

    // A JPEG from a JPEG keeps the input's colour profile.
    JpegOrigin origin;
    JpegSaveWay way = JpegSaveWay::Encoded;
    std::string strNothing;
    const bool bWritten = bJpegOut && MakeJpegOrigin(std::move(pJpeg), origin)
                              ? WriteJpegFile(strOut, image, &origin, false, way, strNothing)
                              : WriteImageFile(strOut, image);
    if (!bWritten)
        return FileError(strOut, image.LastErrorText());
    // A JPEG that could not be had without loss says why it was encoded anew.
    if (!strWhyEncoded.empty())
        FileWarning(strIn, "encoded anew at quality " + std::to_string(image.JpegQuality()) + ": " +
                               strWhyEncoded);
    return EXIT_OK;
}

// A convert ended by a signal takes its half-written temporary with it, then ends as the
// signal would have ended it.
extern "C" void OnEndingSignal(int nSignal)
{
    RemovePendingTempFile();
    std::signal(nSignal, SIG_DFL);
    std::raise(nSignal);
}

void RemoveTempOnEndingSignals()
{
    struct sigaction action {
    };
    action.sa_handler = &OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {
        };
        // A signal the caller chose to ignore stays ignored.
        if (sigaction(nSignal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(nSignal, &action, nullptr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    RemoveTempOnEndingSignals();
    KitKeepFreedHeapForDecodes();
    if (argc < 2)
        return UsageError("no command given");
    const std::string_view strCommand = argv[1];
    // Help anywhere wins over everything else, as scripts and people expect.
    for (int i = 1; i < argc; ++i) {
        const std::string_view strArg = argv[i];
        if (strArg == "--")
            break;
        if (strArg == "--help" || strArg == "-h") {
            std::fputs(USAGE, stdout);
            return FinishOutput(EXIT_OK);
        }
    }
    if (strCommand == "--version") {
        if (argc > 2)
            return UsageError("--version takes no arguments");
        std::printf("%s %s\n", PROGRAM, VEXMOOR_VERSION);
        return FinishOutput(EXIT_OK);
    }
    // Big photos decode within a quarter of the machine's memory unless --max-memory says
    // otherwise.
    SetKitMemoryLimit(KitDefaultMemoryBudget());
    CArgs args(argc, argv, 2);
    // Every read and decode turns a failed allocation into a refusal of its own; what is left
    // (a lossless transform's output, say) ends the command with a message, never an abort.
    // A convert writes through a temporary file, so no output is left behind.
    try {
        if (strCommand == "info")
            return RunInfo(args);
        if (strCommand == "convert")
            return RunConvert(args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: %s: not enough memory\n", PROGRAM, argv[1]);
        return FinishOutput(EXIT_FAILED);
    } catch (const std::length_error&) {
        std::fprintf(stderr, "%s: %s: not enough memory\n", PROGRAM, argv[1]);
        return FinishOutput(EXIT_FAILED);
    }
    return UsageError("unknown command '" + std::string(strCommand) + "'");
}
