// Every corpus file of every format, against its reference decode.
// `ok` files must match; `lenient` files may match or be refused; `bad` files must end in a
// clean refusal or a partial image. Known differences are listed per format, with the reason,
// in tests/reference/<fmt>-known-differences.tsv.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

using namespace vexmoor::test;

namespace
{

struct CorpusFormat {
    const char* name;
    int code;
};

void PrintTo(const CorpusFormat& format, std::ostream* os)
{
    *os << format.name;
}

const CorpusFormat FORMATS[] = {
    {"Bmp", FORMAT_BMP},   {"Gif", FORMAT_GIF},  {"Jpeg", FORMAT_JPG}, {"Png", FORMAT_PNG},
    {"Ico", FORMAT_ICO},   {"Tiff", FORMAT_TIF}, {"Tga", FORMAT_TGA},  {"Pcx", FORMAT_PCX},
    {"Wbmp", FORMAT_WBMP}, {"Wmf", FORMAT_WMF},  {"Jp2", FORMAT_JP2},  {"Jpc", FORMAT_JPC},
    {"Pgx", FORMAT_PGX},   {"Pnm", FORMAT_PNM},  {"Ras", FORMAT_RAS},  {"Mng", FORMAT_MNG},
    {"Raw", FORMAT_RAW},
};

// Lossy formats are held to a floor on the peak signal-to-noise ratio instead of exact
// samples: decoders may use different inverse transforms and upsampling, and camera raw
// files are developed by different demosaicing. 0 means exact.
double MinPsnrFor(const ManifestRow& row)
{
    switch (row.formatCode) {
    case FORMAT_JPG:
    case FORMAT_RAW:
        return 45.0;
    default:
        return 0;
    }
}

// Metafiles are drawings: renderers differ in anti-aliasing and in the fonts they find, so
// only the rendered size is compared.
bool SizeOnly(const ManifestRow& row)
{
    return row.formatCode == FORMAT_WMF;
}

// Samples wider than 8 bits are scaled to 8 by rounding in one peer and by truncation in
// another, so those files may differ by one.
int ToleranceFor(const ManifestRow& row)
{
    const char* p = row.bits.c_str();
    if (*p == '-')
        ++p;
    return std::atoi(p) > 8 && (row.formatCode == FORMAT_PNM || row.formatCode == FORMAT_PGX) ? 1
                                                                                              : 0;
}

bool IsKnownDifferent(const ManifestRow& row)
{
    return KnownDifferences().count(row.path) != 0;
}

class CorpusTest : public ::testing::TestWithParam<CorpusFormat>
{
protected:
    void SetUp() override
    {
        if (!CorpusAvailable())
            GTEST_SKIP() << "corpus not found at " << CorpusPath("");
        const CodecEntry* pCodec = FindCodec(GetParam().code);
        ASSERT_TRUE(pCodec && pCodec->decode) << GetParam().name << " has no decoder";
    }

    std::vector<ManifestRow> Rows(const char* szExpect) const
    {
        std::vector<ManifestRow> rows;
        for (ManifestRow& row : ManifestRows(GetParam().code)) {
            if (row.expect == szExpect)
                rows.push_back(std::move(row));
        }
        return rows;
    }

    // Compares a decode with the row's reference; false with the reason in strWhy.
    static bool MatchesReference(const ManifestRow& row, const CKitImage& image,
                                 std::string& strWhy)
    {
        const std::string strRef = ReferencePathFor(row.path);
        if (strRef.empty())
            return true; // nothing to compare with (signed PGX, for one)
        RgbaImage ref;
        if (!LoadPngRgba(CorpusPath(strRef), ref)) {
            strWhy = "reference unreadable";
            return false;
        }
        const Comparison cmp = Compare(ToRgba(image), ref, ToleranceFor(row));
        const double fMinPsnr = MinPsnrFor(row);
        if (cmp.sameSize &&
            (SizeOnly(row) || (fMinPsnr > 0 ? cmp.Psnr() >= fMinPsnr : cmp.differing == 0)))
            return true;
        strWhy = cmp.sameSize ? cmp.Describe() + ", PSNR " + std::to_string(cmp.Psnr()) + " dB"
                              : "size " + std::to_string(image.ImageWidth()) + "x" +
                                    std::to_string(image.ImageHeight()) + ", reference " +
                                    std::to_string(ref.width) + "x" + std::to_string(ref.height);
        return false;
    }
};

TEST_P(CorpusTest, OkFilesMatchTheirReference)
{
    std::size_t nMatched = 0, nKnown = 0, nDiffering = 0, nFailed = 0;
    for (const ManifestRow& row : Rows("ok")) {
        SCOPED_TRACE(row.path);
        const auto bytes = ReadBytes(CorpusPath(row.path));
        CKitImage image;
        const bool bOk = DecodeBytes(bytes, GetParam().code, image);
        if (IsKnownDifferent(row)) {
            ++nKnown;
            continue;
        }
        if (!bOk) {
            ++nFailed;
            ADD_FAILURE() << "refused: " << image.LastErrorText();
            continue;
        }
        EXPECT_EQ(image.FormatCode(), GetParam().code);
        if (row.frames > 0) {
            EXPECT_EQ(image.FrameCount(), row.frames);
        }
        std::string strWhy;
        const bool bMatch = MatchesReference(row, image, strWhy);
        EXPECT_TRUE(bMatch) << strWhy;
        ++(bMatch ? nMatched : nDiffering);
    }
    std::printf("corpus %-5s ok files: %zu matched, %zu known differences, %zu differing, "
                "%zu failed\n",
                GetParam().name, nMatched, nKnown, nDiffering, nFailed);
}

TEST_P(CorpusTest, DetectionFindsTheFormatOfOkFiles)
{
    for (const ManifestRow& row : Rows("ok")) {
        SCOPED_TRACE(row.path);
        if (IsKnownDifferent(row))
            continue;
        const auto bytes = ReadBytes(CorpusPath(row.path));
        CKitImage direct, detected;
        if (!DecodeBytes(bytes, GetParam().code, direct))
            continue; // reported by the test above
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_UNKNOWN, detected)) << detected.LastErrorText();
        EXPECT_EQ(detected.FormatCode(), GetParam().code);
        EXPECT_TRUE(SamePixels(direct, detected));
    }
}

TEST_P(CorpusTest, LenientFilesMatchOrAreRefusedCleanly)
{
    for (const ManifestRow& row : Rows("lenient")) {
        SCOPED_TRACE(row.path);
        const auto bytes = ReadBytes(CorpusPath(row.path));
        CKitImage image;
        if (!DecodeBytes(bytes, GetParam().code, image)) {
            EXPECT_NE(image.LastErrorText()[0], '\0');
            EXPECT_FALSE(image.HasPixels());
            continue;
        }
        if (IsKnownDifferent(row))
            continue;
        std::string strWhy;
        EXPECT_TRUE(MatchesReference(row, image, strWhy)) << strWhy;
    }
}

TEST_P(CorpusTest, BadFilesFailCleanlyOrDecodePartially)
{
    for (const ManifestRow& row : Rows("bad")) {
        SCOPED_TRACE(row.path);
        const auto bytes = ReadBytes(CorpusPath(row.path));
        for (const int nCode : {GetParam().code, FORMAT_UNKNOWN}) {
            // A failed decode must leave the target exactly as it was.
            CKitImage image;
            ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
            image.RowBits(0)[0] = 0x5A;
            if (DecodeBytes(bytes, nCode, image)) {
                EXPECT_TRUE(image.HasPixels());
                continue;
            }
            EXPECT_NE(image.LastErrorText()[0], '\0');
            EXPECT_EQ(image.ImageWidth(), 3u);
            EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
            EXPECT_EQ(image.RowBits(0)[0], 0x5A);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CorpusTest, ::testing::ValuesIn(FORMATS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace
{

// Detection may not know a format yet, but it must never claim a file for the wrong one.
TEST(CorpusDetection, NeverNamesAnotherFormat)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not found";
    for (const ManifestRow& row : ManifestRows(-1)) {
        // A known difference may be a file of another format under a misleading name.
        if (row.expect != "ok" || IsKnownDifferent(row))
            continue;
        SCOPED_TRACE(row.path);
        CKitImage image;
        if (DecodeBytes(ReadBytes(CorpusPath(row.path)), FORMAT_UNKNOWN, image))
            EXPECT_EQ(image.FormatCode(), row.formatCode);
        else
            EXPECT_NE(image.LastErrorText()[0], '\0');
    }
}

} // namespace
