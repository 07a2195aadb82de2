// MNG/JNG codec: round trips of what the encoder writes (checked again through libpng), its
// refusals, frame selection on hand-built animations and the corpus, and hostile files.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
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
using vexmoor::test::SamePixels;
using vexmoor::test::SaysText;

using Bytes = std::vector<std::uint8_t>;

const Bytes MNG_SIG = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes PNG_SIG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t nCrc = 0)
{
    nCrc = ~nCrc;
    for (std::size_t i = 0; i < n; ++i) {
        nCrc ^= p[i];
        for (int k = 0; k < 8; ++k)
            nCrc = (nCrc >> 1) ^ (0xEDB88320u & (0u - (nCrc & 1u)));
    }
    return ~nCrc;
}

void PutU32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}

void AppendChunk(Bytes& b, const char* szType, const Bytes& data)
{
    PutU32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t nStart = b.size();
    b.insert(b.end(), szType, szType + 4);
    b.insert(b.end(), data.begin(), data.end());
    PutU32(b, Crc32(b.data() + nStart, b.size() - nStart));
}

struct Chunk {
    std::string type;
    std::size_t offset; // of the length field
    std::size_t size;   // whole chunk, length to CRC
};

std::vector<Chunk> Chunks(const Bytes& b)
{
    std::vector<Chunk> chunks;
    std::size_t p = 8;
    while (p + 12 <= b.size()) {
        const std::uint32_t n =
            (std::uint32_t{b[p]} << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        chunks.push_back(
            {std::string(b.begin() + p + 4, b.begin() + p + 8), p, 12 + std::size_t{n}});
        p += 12 + std::size_t{n};
    }
    return chunks;
}

Bytes Mhdr(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nTicks = 1000)
{
    Bytes d;
    for (std::uint32_t v : {nWidth, nHeight, nTicks, 0u, 0u, 0u, 1u})
        PutU32(d, v);
    return d;
}

// The embedded PNG (IHDR ... IEND) of a single-frame MNG our encoder wrote.
Bytes EmbeddedImage(const Bytes& mng)
{
    Bytes out;
    for (const Chunk& c : Chunks(mng)) {
        if (c.type != "MHDR" && c.type != "MEND")
            out.insert(out.end(), mng.begin() + c.offset, mng.begin() + c.offset + c.size);
    }
    return out;
}

// The same file as a plain PNG, for a reader that has nothing to do with libmng.
Bytes AsPng(const Bytes& mng)
{
    Bytes png = PNG_SIG;
    const Bytes image = EmbeddedImage(mng);
    png.insert(png.end(), image.begin(), image.end());
    return png;
}

CKitImage Solid(std::uint32_t nRgb, std::uint32_t nWidth = 5, std::uint32_t nHeight = 3)
{
    return MakeImage(nWidth, nHeight, 24, [&](std::uint32_t, std::uint32_t) { return nRgb; });
}

Bytes Encoded(const CKitImage& image)
{
    Bytes out;
    EXPECT_TRUE(EncodeToBytes(image, FORMAT_MNG, out)) << image.LastErrorText();
    return out;
}

// An animation of solid frames, one embedded image each, with optional chunks before them.
Bytes Animation(const std::vector<std::uint32_t>& aColours, const Bytes& prefixChunks = {})
{
    Bytes b = MNG_SIG;
    AppendChunk(b, "MHDR", Mhdr(5, 3));
    b.insert(b.end(), prefixChunks.begin(), prefixChunks.end());
    for (std::uint32_t nRgb : aColours) {
        const Bytes image = EmbeddedImage(Encoded(Solid(nRgb)));
        b.insert(b.end(), image.begin(), image.end());
    }
    AppendChunk(b, "MEND", {});
    return b;
}

std::uint32_t RgbAt(const CKitImage& image, std::uint32_t x, std::uint32_t r)
{
    const RGBQUAD c = image.PixelColorAt(x, image.KitRowFromTop(r), false);
    return (std::uint32_t{c.rgbRed} << 16) | (c.rgbGreen << 8) | c.rgbBlue;
}

// A target with content of its own, to see that a failed decode leaves it alone.
CKitImage Sentinel()
{
    CKitImage image;
    image.Create(3, 2, 24, FORMAT_SKA);
    image.RowBits(0)[0] = 0x5A;
    return image;
}

void ExpectUntouched(const CKitImage& image)
{
    EXPECT_NE(image.LastErrorText()[0], '\0');
    EXPECT_EQ(image.ImageWidth(), 3u);
    EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    EXPECT_EQ(image.RowBits(0)[0], 0x5A);
}

class MngCodec : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FindCodec(FORMAT_MNG) && FindCodec(FORMAT_MNG)->decode)
            << "MNG has no decoder in the codec table";
    }
};

TEST_F(MngCodec, SignatureCheckTakesMngAndJngOnly)
{
    const auto isFormat = FindCodec(FORMAT_MNG)->isFormat;
    const Bytes jng = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(isFormat(MNG_SIG));
    EXPECT_TRUE(isFormat(jng));
    EXPECT_FALSE(isFormat(PNG_SIG));
    EXPECT_FALSE(isFormat(std::span<const std::uint8_t>(MNG_SIG.data(), 7)));
    // Not ours: no text, so detection can report another decoder's reason.
    CKitImage image;
    CKitMemoryStream in(PNG_SIG);
    EXPECT_FALSE(FindCodec(FORMAT_MNG)->decode(image, in));
    EXPECT_EQ(image.LastErrorText()[0], '\0');
}

TEST_F(MngCodec, TwentyFourBitsRoundTripExactlyAndReadAsPng)
{
    struct Case {
        std::uint32_t width, height;
    };
    for (const Case c : {Case{1, 1}, Case{7, 5}, Case{64, 3}, Case{301, 17}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const CKitImage src =
            MakeImage(c.width, c.height, 24, [](std::uint32_t x, std::uint32_t r) {
                return (x * 37 + r * 101) * 2654435761u >> 8;
            });
        const Bytes mng = Encoded(src);
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(mng, FORMAT_MNG, back)) << back.LastErrorText();
        EXPECT_TRUE(SamePixels(src, back));
        EXPECT_EQ(back.BitsPerPixel(), 24u);
        EXPECT_FALSE(back.HasAlpha());
        EXPECT_EQ(back.FormatCode(), FORMAT_MNG);
        EXPECT_EQ(back.FrameCount(), 1);

        // Detection finds it too.
        CKitImage detected;
        ASSERT_TRUE(DecodeBytes(mng, FORMAT_UNKNOWN, detected)) << detected.LastErrorText();
        EXPECT_EQ(detected.FormatCode(), FORMAT_MNG);

        // The embedded image is a valid PNG for libpng, with the same pixels.
        const std::string strPath = ::testing::TempDir() + "mng-roundtrip.png";
        ASSERT_TRUE(vexmoor::test::WriteBytes(strPath, AsPng(mng)));
        vexmoor::test::RgbaImage viaPng;
        ASSERT_TRUE(vexmoor::test::LoadPngRgba(strPath, viaPng));
        const auto cmp = vexmoor::test::Compare(viaPng, vexmoor::test::ToRgba(src), 0);
        EXPECT_TRUE(cmp.sameSize && cmp.differing == 0) << cmp.Describe();
    }
}

TEST_F(MngCodec, AlphaIsWrittenOnlyWhenItHidesSomething)
{
    CKitImage src =
        MakeImage(9, 4, 24, [](std::uint32_t x, std::uint32_t r) { return x * 0x10203 + r; });
    ASSERT_TRUE(src.CreateAlpha());
    {
        // All 255: the file is plain RGB and the decode has no alpha plane.
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(Encoded(src), FORMAT_MNG, back)) << back.LastErrorText();
        EXPECT_FALSE(back.HasAlpha());
        const auto cmp =
            vexmoor::test::Compare(vexmoor::test::ToRgba(back), vexmoor::test::ToRgba(src), 0);
        EXPECT_TRUE(cmp.sameSize && cmp.differing == 0) << cmp.Describe();
    }
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 9; ++x)
            src.AlphaRow(y)[x] = static_cast<std::uint8_t>(255 - 28 * x);
    }
    src.AlphaRow(0)[0] = 0;
    const Bytes mng = Encoded(src);
    CKitImage back;
    ASSERT_TRUE(DecodeBytes(mng, FORMAT_MNG, back)) << back.LastErrorText();
    ASSERT_TRUE(back.HasAlpha());
    const auto cmp =
        vexmoor::test::Compare(vexmoor::test::ToRgba(back), vexmoor::test::ToRgba(src), 0);
    EXPECT_TRUE(cmp.sameSize && cmp.differing == 0) << cmp.Describe();
    // Colour survives under partial alpha too (the canvas is not premultiplied).
    EXPECT_EQ(RgbAt(back, 3, 1), RgbAt(src, 3, 1));
}

TEST_F(MngCodec, EncoderRefusesPaletteImagesBeforeWriting)
{
    for (const std::uint32_t nBpp : {1u, 4u, 8u}) {
        SCOPED_TRACE(nBpp);
        CKitImage image =
            MakeImage(4, 4, nBpp, [](std::uint32_t x, std::uint32_t) { return x & 1; });
        image.SetGreyPalette();
        CKitMemoryStream out;
        EXPECT_FALSE(image.Encode(out, FORMAT_MNG));
        EXPECT_STREQ(image.LastErrorText(), TEXT_MNG_RGB);
        EXPECT_EQ(out.Data().size(), 0u);
        EXPECT_EQ(image.BitsPerPixel(), nBpp);
    }
}

TEST_F(MngCodec, FramesAreCountedAndSelected)
{
    const std::vector<std::uint32_t> aColours = {0xFF0000, 0x00FF00, 0x0000FF};
    // TERM asking for endless repetition: the count is still that of one pass.
    Bytes term;
    AppendChunk(term, "TERM", {3, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF});
    struct Case {
        const char* name;
        Bytes file;
    };
    for (const Case& c :
         {Case{"once", Animation(aColours)}, Case{"looping", Animation(aColours, term)}}) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) {
            CKitImage image;
            ASSERT_TRUE(DecodeBytes(c.file, FORMAT_MNG, image, i)) << image.LastErrorText();
            EXPECT_EQ(image.FrameCount(), 3);
            EXPECT_EQ(image.FrameIndex(), i);
            EXPECT_EQ(RgbAt(image, 0, 0), aColours[i]);
            EXPECT_EQ(RgbAt(image, 4, 2), aColours[i]);
        }
        CKitImage image = Sentinel();
        EXPECT_FALSE(DecodeBytes(c.file, FORMAT_MNG, image, 3));
        ExpectUntouched(image);
        EXPECT_NE(std::string(image.LastErrorText()).find("out of range"), std::string::npos)
            << image.LastErrorText();
    }
}

TEST_F(MngCodec, CorpusAnimationFramesDiffer)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not found";
    const Bytes file = ReadBytes(CorpusPath("mng/generated/anim3.mng"));
    ASSERT_FALSE(file.empty());
    CKitImage aFrames[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(DecodeBytes(file, FORMAT_MNG, aFrames[i], i)) << aFrames[i].LastErrorText();
        EXPECT_EQ(aFrames[i].FrameCount(), 3);
    }
    EXPECT_FALSE(SamePixels(aFrames[0], aFrames[1]));
    EXPECT_FALSE(SamePixels(aFrames[1], aFrames[2]));
}

// LOOP with a huge iteration count around one 5 x 3 image: without a bound this plays for ever.
Bytes EndlessLoop(std::uint32_t nCanvasWidth = 5, std::uint32_t nCanvasHeight = 3)
{
    Bytes b = MNG_SIG;
    AppendChunk(b, "MHDR", Mhdr(nCanvasWidth, nCanvasHeight));
    AppendChunk(b, "LOOP", {0, 0x7F, 0xFF, 0xFF, 0xFF});
    const Bytes image = EmbeddedImage(Encoded(Solid(0x123456)));
    b.insert(b.end(), image.begin(), image.end());
    AppendChunk(b, "ENDL", {0});
    AppendChunk(b, "MEND", {});
    return b;
}

TEST_F(MngCodec, EndlessLoopIsCutAtTheFrameBound)
{
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(EndlessLoop(), FORMAT_MNG, decoded, 2)) << decoded.LastErrorText();
    EXPECT_EQ(RgbAt(decoded, 1, 1), 0x123456u);
    EXPECT_EQ(decoded.FrameCount(), 10000); // the playback bound, not the file's two billion
}

TEST_F(MngCodec, EndlessLoopIsCutAtTheWorkLimit)
{
    // The work budget of the canvas the header declares (a million pixels of one line: 3 MB,
    // below the budget's floor of 128 MiB) pays for 134 canvas lines, a frame or so each,
    // whatever the memory limit.
    for (const std::uint64_t nLimit : {KIT_MAX_MEMORY, 64 * std::uint64_t{KIT_MAX_MEMORY}}) {
        const MemoryLimitGuard limit(nLimit);
        CKitImage decoded;
        EXPECT_TRUE(DecodeBytes(EndlessLoop(1000000, 1), FORMAT_MNG, decoded, 2))
            << decoded.LastErrorText();
        EXPECT_LT(decoded.FrameCount(), 200);
    }
}

TEST_F(MngCodec, PlaybackThatNeverShowsAFrameEndsCleanly)
{
    // libmng replays these without calling back between turns: unbounded, each would spin.
    const Bytes forever = {0x7F, 0xFF, 0xFF, 0xFF};
    auto file = [](const std::vector<std::pair<const char*, Bytes>>& chunks) {
        Bytes b = MNG_SIG;
        AppendChunk(b, "MHDR", Mhdr(5, 3));
        for (const auto& [szType, data] : chunks)
            AppendChunk(b, szType, data);
        AppendChunk(b, "MEND", {});
        return b;
    };
    Bytes loop0 = {0}, loop1 = {1};
    loop0.insert(loop0.end(), forever.begin(), forever.end());
    loop1.insert(loop1.end(), forever.begin(), forever.end());
    Bytes longLoop = loop0;
    longLoop.resize(5000, 0); // padded with signal numbers past what the reader checks
    struct Case {
        const char* name;
        Bytes file;
    };
    for (const Case& c :
         {Case{"empty loop", file({{"LOOP", loop0}, {"ENDL", {0}}})},
          Case{"nested empty loops",
               file({{"LOOP", loop0}, {"LOOP", loop1}, {"ENDL", {1}}, {"ENDL", {0}}})},
          Case{"endless repeat of nothing",
               file({{"TERM", {3, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}}})},
          Case{"oversized loop chunk", file({{"LOOP", longLoop}, {"ENDL", {0}}})}}) {
        SCOPED_TRACE(c.name);
        CKitImage image = Sentinel();
        EXPECT_FALSE(DecodeBytes(c.file, FORMAT_MNG, image));
        ExpectUntouched(image);
    }
}

TEST_F(MngCodec, OversizeHeadersAreRefusedBeforeAllocating)
{
    const MemoryLimitGuard limit(1u << 20);
    struct Case {
        const char* name;
        Bytes file;
        const char* text; // exact text, or null for any
    };
    // The frame header alone is too large for the limit.
    Bytes hugeFrame = MNG_SIG;
    AppendChunk(hugeFrame, "MHDR", Mhdr(4000, 4000));
    AppendChunk(hugeFrame, "MEND", {});
    Bytes absurdFrame = MNG_SIG;
    AppendChunk(absurdFrame, "MHDR", Mhdr(0x7FFFFFFF, 0x7FFFFFFF));
    AppendChunk(absurdFrame, "MEND", {});
    // A small frame with an enormous embedded image: libmng's own buffers are bounded.
    Bytes hugeImage = MNG_SIG;
    AppendChunk(hugeImage, "MHDR", Mhdr(8, 8));
    Bytes ihdr;
    PutU32(ihdr, 60000);
    PutU32(ihdr, 60000);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    AppendChunk(hugeImage, "IHDR", ihdr);
    const Bytes small = Encoded(Solid(0xABCDEF, 8, 8));
    for (const Chunk& c : Chunks(small)) {
        if (c.type == "IDAT")
            hugeImage.insert(hugeImage.end(), small.begin() + c.offset,
                             small.begin() + c.offset + c.size);
    }
    AppendChunk(hugeImage, "IEND", {});
    AppendChunk(hugeImage, "MEND", {});
    // Zero sides.
    Bytes zero = MNG_SIG;
    AppendChunk(zero, "MHDR", Mhdr(0, 5));
    AppendChunk(zero, "MEND", {});

    for (const Case& c : {Case{"huge frame", hugeFrame, TEXT_MAX_MEMORY},
                          Case{"absurd frame", absurdFrame, TEXT_MAX_MEMORY},
                          Case{"huge embedded image", hugeImage, nullptr},
                          Case{"zero width", zero, TEXT_CREATE_ZERO}}) {
        SCOPED_TRACE(c.name);
        CKitImage image = Sentinel();
        EXPECT_FALSE(DecodeBytes(c.file, FORMAT_MNG, image));
        ExpectUntouched(image);
        if (c.text) {
            EXPECT_TRUE(SaysText(image.LastErrorText(), c.text));
        }
    }
}

TEST_F(MngCodec, DamagedCriticalChunkIsRefusedWithTheLibraryReason)
{
    Bytes file = Animation({0x808080});
    // Flip a byte inside IHDR's data: its CRC no longer matches.
    const auto chunks = Chunks(file);
    const auto it =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IHDR"; });
    ASSERT_NE(it, chunks.end());
    file[it->offset + 9] ^= 0x40;
    CKitImage image = Sentinel();
    EXPECT_FALSE(DecodeBytes(file, FORMAT_MNG, image));
    ExpectUntouched(image);
    EXPECT_EQ(std::string(image.LastErrorText()).rfind("MNG: a chunk's checksum is wrong", 0), 0u)
        << image.LastErrorText();

    // Chunks whose length field reaches past the end of the file, or past what any chunk may
    // hold: the reason is said in words.
    struct Case {
        std::uint8_t nHighByte;
        const char* text;
    };
    for (const Case& c : {Case{0x00, "MNG: the file ends early"},
                          Case{0x80, "MNG: a chunk is larger than the file"}}) {
        SCOPED_TRACE(c.text);
        Bytes longChunk = Animation({0x808080});
        longChunk[it->offset] = c.nHighByte;
        longChunk[it->offset + 1] = 0xFF; // IHDR's length field
        CKitImage other = Sentinel();
        EXPECT_FALSE(DecodeBytes(longChunk, FORMAT_MNG, other));
        ExpectUntouched(other);
        EXPECT_EQ(std::string(other.LastErrorText()).rfind(c.text, 0), 0u) << other.LastErrorText();
    }
}

} // namespace
