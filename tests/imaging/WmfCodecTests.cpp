// WMF codec: hand-made metafiles rendered at 96 dots per inch with the expected size and
// colours, the 4000-pixel cap, text drawn with the installed fonts and a refusal that says so
// when they are missing, enhanced metafiles refused with their text, the encoder's refusal,
// and hostile headers refused without crashing, allocating or printing.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"
#include "imaging/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vexmoor::test::CorpusAvailable;
using vexmoor::test::CorpusPath;
using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::ReadBytes;
using vexmoor::test::SaysText;

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// One record: size in words (including the 3-word head), function, 16-bit parameters.
void Record(Bytes& b, std::uint16_t nFunction, const std::vector<std::uint32_t>& aWords)
{
    Put32(b, static_cast<std::uint32_t>(3 + aWords.size()));
    Put16(b, nFunction);
    for (const std::uint32_t w : aWords)
        Put16(b, w);
}

constexpr std::uint16_t META_CREATEBRUSHINDIRECT = 0x02FC;
constexpr std::uint16_t META_CREATEPENINDIRECT = 0x02FA;
constexpr std::uint16_t META_SELECTOBJECT = 0x012D;
constexpr std::uint16_t META_DELETEOBJECT = 0x01F0;
constexpr std::uint16_t META_RECTANGLE = 0x041B;
constexpr std::uint16_t META_POLYGON = 0x0324;
constexpr std::uint16_t META_STRETCHDIB = 0x0F43;
constexpr std::uint16_t META_CREATEFONTINDIRECT = 0x02FB;
constexpr std::uint16_t META_TEXTOUT = 0x0521;

// A solid brush of colour 0xRRGGBB; a metafile COLORREF is red in the low byte.
void SolidBrush(Bytes& b, std::uint32_t clrRgb)
{
    const std::uint32_t nRef =
        ((clrRgb >> 16) & 0xFF) | (clrRgb & 0xFF00) | ((clrRgb & 0xFF) << 16);
    Record(b, META_CREATEBRUSHINDIRECT, {0, nRef & 0xFFFF, nRef >> 16, 0});
}

struct WmfFields {
    bool bPlaceable = true;
    std::int16_t right = 200, bottom = 100; // bounding box from (0, 0)
    std::uint16_t unitsPerInch = 96;
    std::uint32_t maxRecordWords = 0; // 0: the real value
    Bytes records;                    // between the header and the end record
    bool bEndRecord = true;
};

// Two rectangles without outline: red over the left half of the box, blue over the right.
Bytes TwoHalves(std::int32_t nRight, std::int32_t nBottom)
{
    Bytes b;
    Record(b, META_CREATEPENINDIRECT, {5 /* PS_NULL */, 0, 0, 0, 0});
    Record(b, META_SELECTOBJECT, {0});
    SolidBrush(b, 0xFF0000);
    Record(b, META_SELECTOBJECT, {1});
    const auto half = static_cast<std::uint32_t>(nRight / 2);
    const auto right = static_cast<std::uint32_t>(nRight),
               bottom = static_cast<std::uint32_t>(nBottom);
    Record(b, META_RECTANGLE, {bottom, half, 0, 0});
    Record(b, META_DELETEOBJECT, {1});
    SolidBrush(b, 0x0000FF);
    Record(b, META_SELECTOBJECT, {1});
    Record(b, META_RECTANGLE, {bottom, right, 0, half});
    return b;
}

// Bytes packed two to a 16-bit word, low byte first, the last one padded with zero.
std::vector<std::uint32_t> Words(const std::string& str)
{
    std::vector<std::uint32_t> aWords;
    for (std::size_t i = 0; i < str.size(); i += 2)
        aWords.push_back(static_cast<std::uint8_t>(str[i]) |
                         (i + 1 < str.size() ? static_cast<std::uint8_t>(str[i + 1]) << 8 : 0));
    return aWords;
}

// A white box of nRight x nBottom, then strText in black at (10, 10), nHeight units high.
Bytes TextInBox(std::int32_t nRight, std::int32_t nBottom, std::uint32_t nHeight,
                const std::string& strText)
{
    Bytes b;
    Record(b, META_CREATEPENINDIRECT, {5 /* PS_NULL */, 0, 0, 0, 0});
    Record(b, META_SELECTOBJECT, {0});
    SolidBrush(b, 0xFFFFFF);
    Record(b, META_SELECTOBJECT, {1});
    Record(b, META_RECTANGLE,
           {static_cast<std::uint32_t>(nBottom), static_cast<std::uint32_t>(nRight), 0, 0});
    // LOGFONT: height, width, escapement, orientation, weight 400, then byte fields, face.
    std::vector<std::uint32_t> aFont = {nHeight, 0, 0, 0, 400, 0, 0, 0, 0};
    for (const std::uint32_t w : Words(std::string("Arial") + '\0'))
        aFont.push_back(w);
    Record(b, META_CREATEFONTINDIRECT, aFont);
    Record(b, META_SELECTOBJECT, {2});
    std::vector<std::uint32_t> aText = {static_cast<std::uint32_t>(strText.size())};
    for (const std::uint32_t w : Words(strText))
        aText.push_back(w);
    aText.push_back(10); // y
    aText.push_back(10); // x
    Record(b, META_TEXTOUT, aText);
    return b;
}

Bytes BuildWmf(const WmfFields& f)
{
    Bytes b;
    if (f.bPlaceable) {
        Put32(b, 0x9AC6CDD7);
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, static_cast<std::uint16_t>(f.right));
        Put16(b, static_cast<std::uint16_t>(f.bottom));
        Put16(b, f.unitsPerInch);
        Put32(b, 0);
        std::uint16_t nSum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            nSum ^= static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
        Put16(b, nSum);
    }
    Bytes body = f.records;
    if (f.bEndRecord)
        Record(body, 0, {});
    std::uint32_t nMaxRecord = 3;
    for (std::size_t i = 0; i + 6 <= body.size();) {
        const std::uint32_t n =
            body[i] | (body[i + 1] << 8) | (body[i + 2] << 16) | (body[i + 3] << 24);
        nMaxRecord = std::max(nMaxRecord, n);
        if (n == 0)
            break;
        i += 2 * std::size_t{n};
    }
    Put16(b, 1);
    Put16(b, 9);
    Put16(b, 0x0300);
    Put32(b, static_cast<std::uint32_t>(9 + body.size() / 2));
    Put16(b, 4); // objects
    Put32(b, f.maxRecordWords ? f.maxRecordWords : nMaxRecord);
    Put16(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The smallest enhanced metafile header: record type 1, its size, " EMF" at offset 40.
Bytes BuildEmf()
{
    Bytes b;
    Put32(b, 1);
    Put32(b, 88);
    for (int i = 0; i < 8; ++i)
        Put32(b, 100);
    Put32(b, 0x464D4520);
    Put32(b, 0x10000);
    Put32(b, 88);
    while (b.size() < 88)
        b.push_back(0);
    return b;
}

RGBQUAD ColorAtFromTop(const CKitImage& image, std::uint32_t x, std::uint32_t r)
{
    return image.PixelColorAt(x, image.KitRowFromTop(r));
}

bool IsRed(RGBQUAD c)
{
    return c.rgbRed == 255 && c.rgbGreen == 0 && c.rgbBlue == 0;
}

bool IsBlue(RGBQUAD c)
{
    return c.rgbRed == 0 && c.rgbGreen == 0 && c.rgbBlue == 255;
}

struct SizeCase {
    const char* name;
    WmfFields fields;
    std::uint32_t width, height;
};

// Placeable files give their size in units per inch; plain ones are measured in points.
// The longer side stops at 4000 pixels with the aspect kept.
TEST(WmfCodec, RendersRectanglesAtTheExpectedSizeAndColours)
{
    const SizeCase cases[] = {
        {"placeable 96 units per inch", {true, 200, 100, 96, 0, TwoHalves(200, 100)}, 200, 100},
        {"placeable 1440 units per inch", {true, 1440, 720, 1440, 0, TwoHalves(1440, 720)}, 96, 48},
        {"plain, in points", {false, 0, 0, 0, 0, TwoHalves(144, 72)}, 194, 98},
        {"capped at 4000 pixels", {true, 32000, 16000, 96, 0, TwoHalves(32000, 16000)}, 4000, 2000},
        {"capped, tall", {true, 1000, 30000, 96, 0, TwoHalves(1000, 30000)}, 133, 4000},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = BuildWmf(c.fields);
        EXPECT_TRUE(FindCodec(FORMAT_WMF)->isFormat(std::span<const std::uint8_t>(file).first(64)));
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_WMF, image)) << image.LastErrorText();
        EXPECT_EQ(image.ImageWidth(), c.width);
        EXPECT_EQ(image.ImageHeight(), c.height);
        EXPECT_EQ(image.BitsPerPixel(), 24u);
        EXPECT_EQ(image.FormatCode(), FORMAT_WMF);
        EXPECT_EQ(image.FrameCount(), 1);
        EXPECT_EQ(image.HorizontalDpi(), 96);
        EXPECT_EQ(image.VerticalDpi(), 96);
        const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight();
        EXPECT_TRUE(IsRed(ColorAtFromTop(image, w / 4, h / 2)));
        EXPECT_TRUE(IsBlue(ColorAtFromTop(image, 3 * w / 4, h / 2)));
        EXPECT_TRUE(IsRed(ColorAtFromTop(image, w / 4, 1))); // the top stays at the top

        CKitImage detected;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_UNKNOWN, detected)) << detected.LastErrorText();
        EXPECT_EQ(detected.FormatCode(), FORMAT_WMF);
    }
}

TEST(WmfCodec, UndrawnAreaIsWhite)
{
    // A red triangle over the top-left half of the box; the rest shows the background.
    WmfFields f;
    f.right = 100;
    f.bottom = 100;
    Record(f.records, META_CREATEPENINDIRECT, {5 /* PS_NULL */, 0, 0, 0, 0});
    Record(f.records, META_SELECTOBJECT, {0});
    SolidBrush(f.records, 0xFF0000);
    Record(f.records, META_SELECTOBJECT, {1});
    Record(f.records, META_POLYGON, {3, 0, 0, 100, 0, 0, 100});
    Record(f.records, META_RECTANGLE, {100, 100, 99, 99}); // a dot so the box is whole
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildWmf(f), FORMAT_WMF, image)) << image.LastErrorText();
    ASSERT_EQ(image.ImageWidth(), 100u);
    EXPECT_TRUE(IsRed(ColorAtFromTop(image, 20, 20)));
    const RGBQUAD c = ColorAtFromTop(image, 80, 80);
    EXPECT_TRUE(c.rgbRed == 255 && c.rgbGreen == 255 && c.rgbBlue == 255);
}

std::size_t DarkPixels(const CKitImage& image)
{
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < image.ImageHeight(); ++y) {
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x) {
            const RGBQUAD c = image.PixelColorAt(x, y);
            n += c.rgbRed < 128 && c.rgbGreen < 128 && c.rgbBlue < 128;
        }
    }
    return n;
}

// Points the codec's font lookup at an empty folder for the life of the object.
class CFontsMissing
{
public:
    CFontsMissing()
    {
        const std::string strFolder = ::testing::TempDir() + "vexmoor-wmf-no-fonts";
        std::filesystem::create_directories(strFolder);
        WmfLookForFontsIn(strFolder.c_str());
    }
    CFontsMissing(const CFontsMissing&) = delete;
    CFontsMissing& operator=(const CFontsMissing&) = delete;
    ~CFontsMissing() { WmfLookForFontsIn(nullptr); }
};

constexpr char TEXT_FONTS_MISSING[] =
    "WMF: the fonts needed to draw metafiles are not installed (fonts-urw-base35)";

// Text needs the base fonts' files, which setup.sh installs.
TEST(WmfCodec, DrawsTextWithTheInstalledFonts)
{
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildWmf({true, 200, 100, 96, 0, TextInBox(200, 100, 60, "HHH")}),
                            FORMAT_WMF, image))
        << image.LastErrorText();
    ASSERT_EQ(image.ImageWidth(), 200u);
    // Three capitals 60 pixels high leave well over a few hundred black pixels; none
    // means the text was dropped.
    EXPECT_GT(DarkPixels(image), 300u);
}

// Without the font files libwmf refuses every metafile (it maps a default font before the
// first record) as unreadable; the refusal names the fonts then, and only then.
TEST(WmfCodec, MissingFontsAreNamedAsTheCause)
{
    struct Case {
        const char* name;
        bool bFontsMissing;
        Bytes file;
    };
    Bytes shortRecord;
    Put32(shortRecord, 2); // shorter than its own head
    Put16(shortRecord, META_RECTANGLE);
    const Case cases[] = {
        {"text", true, BuildWmf({true, 200, 100, 96, 0, TextInBox(200, 100, 60, "HHH")})},
        {"text, plain metafile", true, BuildWmf({false, 0, 0, 0, 0, TextInBox(144, 72, 20, "Hi")})},
        {"no text", true, BuildWmf({true, 200, 100, 96, 0, TwoHalves(200, 100)})},
        {"damaged, fonts installed", false, BuildWmf({true, 200, 100, 96, 0, shortRecord})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CFontsMissing> fontsMissing;
        if (c.bFontsMissing)
            fontsMissing.emplace();
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(DecodeBytes(c.file, FORMAT_WMF, image));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.bFontsMissing)
            EXPECT_STREQ(image.LastErrorText(), TEXT_FONTS_MISSING);
        else
            EXPECT_STRNE(image.LastErrorText(), TEXT_FONTS_MISSING);
        EXPECT_NE(image.LastErrorText()[0], '\0');
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
        EXPECT_EQ(image.ImageWidth(), 3u);
    }
    // The seam is undone: the same text metafile plays again.
    CKitImage image;
    EXPECT_TRUE(DecodeBytes(cases[0].file, FORMAT_WMF, image)) << image.LastErrorText();
}

TEST(WmfCodec, EnhancedMetafilesAreRefusedWithTheirText)
{
    std::vector<Bytes> files = {BuildEmf()};
    if (CorpusAvailable())
        files.push_back(ReadBytes(CorpusPath("wmf/pillow/drawing.emf")));
    for (const Bytes& file : files) {
        EXPECT_TRUE(FindCodec(FORMAT_WMF)->isFormat(file));
        for (const int nCode : {FORMAT_WMF, FORMAT_UNKNOWN}) {
            CKitImage image;
            ASSERT_TRUE(image.Create(2, 2, 8, FORMAT_BMP));
            EXPECT_FALSE(DecodeBytes(file, nCode, image));
            EXPECT_STREQ(image.LastErrorText(), "EMF files cannot be shown on this system");
            EXPECT_EQ(image.FormatCode(), FORMAT_BMP);
            EXPECT_EQ(image.ImageWidth(), 2u);
        }
    }
}

TEST(WmfCodec, EncoderRefusesWithTheKitText)
{
    const CKitImage image =
        MakeImage(4, 4, 24, [](std::uint32_t, std::uint32_t) { return 0x123456u; });
    Bytes out;
    EXPECT_FALSE(EncodeToBytes(image, FORMAT_WMF, out));
    EXPECT_STREQ(image.LastErrorText(), TEXT_SAVE_WMF);
    EXPECT_TRUE(out.empty());
}

TEST(WmfCodec, SignatureIsStrict)
{
    Bytes plain = BuildWmf({false, 0, 0, 0, 0, TwoHalves(10, 10)});
    const auto isWmf = [](const Bytes& b) { return FindCodec(FORMAT_WMF)->isFormat(b); };
    EXPECT_TRUE(isWmf(plain));
    Bytes wrongWords = plain;
    wrongWords[2] = 8; // header of 8 words
    EXPECT_FALSE(isWmf(wrongWords));
    Bytes wrongVersion = plain;
    wrongVersion[5] = 2;
    EXPECT_FALSE(isWmf(wrongVersion));
    Bytes keyOnly = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0};
    EXPECT_FALSE(isWmf(keyOnly));
    EXPECT_FALSE(isWmf(Bytes{'B', 'M', 0, 0}));
    EXPECT_FALSE(isWmf(Bytes{}));
    // Not ours: decoding says nothing and leaves the text to the kit.
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(Bytes{'G', 'I', 'F', '8', '9', 'a'}, FORMAT_WMF, image));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
}

// Hostile or damaged headers end in a clean refusal (or a picture), with the target
// unchanged on refusal and nothing printed by the library.
// A bitmap record whose header is no bitmap header is left out (the library would read it for
// a second to no picture), and the rest of the metafile is drawn.
TEST(WmfCodec, ABitmapWithoutABitmapHeaderIsLeftOut)
{
    Bytes records = TwoHalves(200, 100);
    std::vector<std::uint32_t> w = {0x0020, 0x00CC, 0, 94, 94, 0, 0, 100, 100, 0, 0};
    for (int i = 0; i < 20; ++i) // header size, sides and the rest: 0xD0D0D0D0 each
        w.push_back(0xD0D0);
    for (int i = 0; i < 64; ++i)
        w.push_back(0x0000);
    Record(records, META_STRETCHDIB, w);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildWmf({true, 200, 100, 96, 0, records}), FORMAT_WMF, image))
        << image.LastErrorText();
    const RGBQUAD clr = image.PixelColorAt(20, image.KitRowFromTop(20), false);
    EXPECT_EQ(clr.rgbRed, 255);
    EXPECT_EQ(clr.rgbBlue, 0);
}

TEST(WmfCodec, HostileFilesAreRefusedCleanly)
{
    struct Case {
        const char* name;
        Bytes file;
        bool bMustFail;
    };
    std::vector<Case> cases;
    {
        WmfFields f{true, 200, 100, 0, 0, TwoHalves(200, 100)};
        cases.push_back({"zero units per inch", BuildWmf(f), true});
    }
    {
        WmfFields f{true, 200, 100, 96, 0xFFFFFFF0u, TwoHalves(200, 100)};
        cases.push_back({"record size beyond the file", BuildWmf(f), true});
    }
    {
        WmfFields f{true, 200, 100, 96, 0, {}};
        f.bEndRecord = false;
        cases.push_back({"no records at all", BuildWmf(f), true});
    }
    {
        WmfFields f{true, 200, 100, 96, 0, TwoHalves(200, 100)};
        Bytes file = BuildWmf(f);
        file.resize(file.size() - 20);
        cases.push_back({"cut inside a record", file, false});
    }
    {
        WmfFields f{true, 200, 100, 96, 0, {}};
        Put32(f.records, 2); // a record shorter than its own head
        Put16(f.records, META_RECTANGLE);
        cases.push_back({"record of 2 words", BuildWmf(f), true});
    }
    {
        // A bitmap record whose header claims 30000 x 30000 pixels in a few bytes.
        WmfFields f{true, 200, 100, 96, 0, {}};
        std::vector<std::uint32_t> w = {0x0020, 0x00CC, 0, 100, 100, 0, 0, 100, 200, 0, 0};
        const std::uint32_t aInfo[] = {40, 0, 30000, 0, 30000, 0, 1, 24, 0, 0,
                                       0,  0, 0,     0, 0,     0, 0, 0,  0, 0};
        w.insert(w.end(), std::begin(aInfo), std::end(aInfo));
        for (int i = 0; i < 8; ++i)
            w.push_back(0xFFFF);
        Record(f.records, META_STRETCHDIB, w);
        cases.push_back({"huge embedded bitmap", BuildWmf(f), false});
    }
    {
        WmfFields f{true, 0, 0, 96, 0, {}};
        cases.push_back({"empty box, no drawing", BuildWmf(f), true});
    }
    {
        Bytes file = BuildWmf({true, 200, 100, 96, 0, TwoHalves(200, 100)});
        file.resize(30);
        cases.push_back({"cut inside the header", file, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        image.RowBits(0)[0] = 0x5A;
        testing::internal::CaptureStderr();
        const bool bOk = DecodeBytes(c.file, FORMAT_WMF, image);
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(strErr, "");
        if (bOk) {
            EXPECT_FALSE(c.bMustFail);
            EXPECT_EQ(image.FormatCode(), FORMAT_WMF);
            continue;
        }
        EXPECT_NE(image.LastErrorText()[0], '\0');
        EXPECT_STRNE(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.RowBits(0)[0], 0x5A);
    }
}

constexpr std::uint16_t META_MOVETO = 0x0214;
constexpr std::uint16_t META_LINETO = 0x0213;

// Points or line ends zigzagging across a 200 x 100 box, down a row each time.
std::vector<std::uint32_t> Zigzag(std::uint32_t nPoints)
{
    std::vector<std::uint32_t> aWords;
    for (std::uint32_t i = 0; i < nPoints; ++i) {
        aWords.push_back(i % 2 ? 200 : 0);
        aWords.push_back(i % 100);
    }
    return aWords;
}

Bytes Polygon(std::uint32_t nPoints)
{
    Bytes b;
    std::vector<std::uint32_t> aWords = {nPoints};
    const std::vector<std::uint32_t> aPoints = Zigzag(nPoints);
    aWords.insert(aWords.end(), aPoints.begin(), aPoints.end());
    Record(b, META_POLYGON, aWords);
    return b;
}

Bytes Lines(std::uint32_t nLines)
{
    Bytes b;
    Record(b, META_MOVETO, {0, 0});
    const std::vector<std::uint32_t> aEnds = Zigzag(nLines);
    for (std::size_t i = 0; i < aEnds.size(); i += 2)
        Record(b, META_LINETO, {aEnds[i + 1], aEnds[i]});
    return b;
}

// A 180 x 80 box in the pen and brush selected.
Bytes BoxOutline()
{
    Bytes b;
    Record(b, META_POLYGON, {4, 10, 10, 190, 10, 190, 90, 10, 90});
    return b;
}

// The outline of a 180 x 80 box drawn with a pen nPen units wide, and no fill.
Bytes ThickOutline(std::uint32_t nPen)
{
    Bytes b;
    Record(b, META_CREATEPENINDIRECT, {0 /* PS_SOLID */, nPen, 0, 0, 0});
    Record(b, META_SELECTOBJECT, {0});
    Record(b, META_CREATEBRUSHINDIRECT, {1 /* BS_NULL */, 0, 0, 0});
    Record(b, META_SELECTOBJECT, {1});
    const Bytes box = BoxOutline();
    b.insert(b.end(), box.begin(), box.end());
    return b;
}

Bytes Rectangles(std::uint32_t nCount)
{
    Bytes b;
    for (std::uint32_t i = 0; i < nCount; ++i)
        Record(b, META_RECTANGLE, {100, 200, 0, 0});
    return b;
}

// The records given, nTimes over, after the records of first (which may make objects).
Bytes Repeated(const Bytes& records, int nTimes, Bytes first = {})
{
    for (int i = 0; i < nTimes; ++i)
        first.insert(first.end(), records.begin(), records.end());
    return first;
}

// strText at (10, 10) in the font selected.
Bytes TextOut(const std::string& strText)
{
    Bytes b;
    std::vector<std::uint32_t> aText = {static_cast<std::uint32_t>(strText.size())};
    for (const std::uint32_t w : Words(strText))
        aText.push_back(w);
    aText.push_back(10); // y
    aText.push_back(10); // x
    Record(b, META_TEXTOUT, aText);
    return b;
}

// gd may draw 16 Mi pixels on the 200 x 100 canvas (8 work a pixel, and a small picture's work
// is 128 Mi), whatever the memory limit: polygons are charged their box, their outline and
// gd's walk over every edge on each row; lines their length with the pen, a thick pen its
// square at every point; text each glyph's whole extent; fills their box. What stays within
// it is drawn, what would pass it refuses the file. Each drawing that passes a sixteenth of it
// comes seventeen times.
TEST(WmfCodec, DrawingIsChargedToTheWorkBudget)
{
    struct Case {
        const char* name;
        Bytes records;
        bool bRefused;
    };
    constexpr int OVER = 17;
    const Case cases[] = {
        {"polygon of 1000 points", Polygon(1000), false},
        {"polygons of 16000 points", Repeated(Polygon(16000), OVER), true},
        {"500 lines", Lines(500), false},
        {"5000 lines", Repeated(Lines(5000), OVER), true},
        {"20 glyphs", TextInBox(200, 100, 90, std::string(20, 'H')), false},
        {"2000 glyphs",
         Repeated(TextOut(std::string(2000, 'H')), OVER - 1,
                  TextInBox(200, 100, 90, std::string(2000, 'H'))),
         true},
        {"20 rectangles over the canvas", Rectangles(20), false},
        {"200 rectangles over the canvas", Rectangles(200 * OVER), true},
        {"outline with a pen 15 wide", ThickOutline(15), false},
        {"outline with a pen 30 wide", Repeated(BoxOutline(), OVER - 1, ThickOutline(30)), true},
    };
    const MemoryLimitGuard limit(1u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        const bool bOk =
            DecodeBytes(BuildWmf({true, 200, 100, 96, 0, c.records}), FORMAT_WMF, image);
        EXPECT_EQ(bOk, !c.bRefused) << image.LastErrorText();
        if (c.bRefused) {
            EXPECT_STREQ(image.LastErrorText(),
                         "WMF: drawing exceeds the work limit (16777216 pixels allowed)");
        }
    }
}

TEST(WmfCodec, MemoryLimitRefusesTheCanvasBeforeDrawing)
{
    const MemoryLimitGuard limit(1000);
    CKitImage image;
    EXPECT_FALSE(
        DecodeBytes(BuildWmf({true, 200, 100, 96, 0, TwoHalves(200, 100)}), FORMAT_WMF, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
}

} // namespace
