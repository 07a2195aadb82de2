/*
 * Gives the tests their files, reference pictures and measures of likeness. A manifest row names a
 * corpus file; DecodeBytes turns its bytes into a kit image, ToRgba turns that into top-down RGBA,
 * LoadPngRgba brings the reference into the same form, and Compare measures the two. The manifest
 * and the list of known differences are read on first use and kept in function-local statics, so
 * later changes to those files go unseen during a run. A missing file or folder gives empty data
 * here rather than an exception, so callers must check what they got.
 */
#include "TestSupport.h"

#include "imaging/KitTexts.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace vexmoor::test
{

std::string CorpusPath(const std::string& strRelative)
{
    return std::string(VEXMOOR_CORPUS_DIR) + "/" + strRelative;
}

std::string TestDataPath(const std::string& strRelative)
{
    return std::string(VEXMOOR_TEST_DATA_DIR) + "/" + strRelative;
}

// The manifest stands for the whole corpus: a folder without it counts as no corpus.
bool CorpusAvailable()
{
    return std::filesystem::exists(CorpusPath("MANIFEST.tsv"));
}

std::vector<std::uint8_t> ReadBytes(const std::string& strPath)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(strPath, std::ios::binary);
    // Buffer iterators take the raw characters; std::istream_iterator would skip bytes that look
    // like whitespace.
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& strPath, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

namespace
{

// Only an empty field or "-" gives the fallback; other text goes through atoi, which gives 0 when
// it does not begin with a number.
int NumberOr(const std::string& s, int nFallback)
{
    if (s.empty() || s == "-")
        return nFallback;
    return std::atoi(s.c_str());
}

std::vector<ManifestRow> LoadManifest()
{
    std::vector<ManifestRow> rows;
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string strLine;
    std::getline(in, strLine); // header
    while (std::getline(in, strLine)) {
        std::vector<std::string> aFields;
        std::stringstream ss(strLine);
        std::string strField;
        while (std::getline(ss, strField, '\t'))
            aFields.push_back(strField);
        // Blank and cut-off lines are left out. An empty field after the last tab is not split off
        // by getline, so the eighth field has to hold some text.
        if (aFields.size() < 8)
            continue;
        ManifestRow row;
        row.path = aFields[0];
        // A row without a format code is filed under 0, while the counts below use -1 for unknown.
        row.formatCode = NumberOr(aFields[1], 0);
        row.expect = aFields[2];
        row.frames = NumberOr(aFields[3], -1);
        row.width = NumberOr(aFields[4], -1);
        row.height = NumberOr(aFields[5], -1);
        row.bits = aFields[6];
        row.hasAlpha = aFields[7];
        // The notes are the eleventh field; the ninth and tenth are not read.
        row.notes = aFields.size() > 10 ? aFields[10] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

std::vector<ManifestRow> ManifestRows(int nFormatCode)
{
    static const std::vector<ManifestRow> s_aRows = LoadManifest();
    std::vector<ManifestRow> out;
    for (const ManifestRow& row : s_aRows) {
        if (nFormatCode < 0 || row.formatCode == nFormatCode)
            out.push_back(row);
    }
    return out;
}

// The suffix is added to the full name, so "a/b.gif" has its reference at "ref/a/b.gif.png" and
// files differing only in extension do not share one.
std::string ReferencePathFor(const std::string& strRelative)
{
    const std::string strRef = "ref/" + strRelative + ".png";
    return std::filesystem::exists(CorpusPath(strRef)) ? strRef : std::string();
}

bool LoadPngRgba(const std::string& strPath, RgbaImage& out)
{
    png_image img{};
    // libpng's simplified API refuses an image whose version is not set.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, strPath.c_str()))
        return false;
    // Makes libpng convert whatever the file holds to 8-bit RGBA. It must be set before
    // PNG_IMAGE_SIZE, which is computed from the format.
    img.format = PNG_FORMAT_RGBA;
    out.width = img.width;
    out.height = img.height;
    out.rgba.assign(PNG_IMAGE_SIZE(img), 0);
    // Stride 0 means tightly packed rows from the top. If this fails, out already has its size but
    // not valid pixels.
    const bool bOk = png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return bOk;
}

RgbaImage ToRgba(const CKitImage& image)
{
    RgbaImage out;
    out.width = image.ImageWidth();
    out.height = image.ImageHeight();
    // Widened first, so that the product is not computed in 32 bits.
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    const int nTrans = image.TransparentIndex();
    const RGBQUAD clrTrans = image.TransparentColor();
    for (std::uint32_t r = 0; r < out.height; ++r) {
        // The kit is asked by its own row number, while the output is filled from the top.
        const std::uint32_t y = image.KitRowFromTop(r);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const RGBQUAD c = image.PixelColorAt(x, y, false);
            std::uint8_t a = image.HasAlpha() ? image.AlphaAt(x, y) : 255;
            // Above 8 bits the index only says that transparency is on; the pixel is then matched
            // by colour.
            if (nTrans >= 0) {
                if (image.BitsPerPixel() <= 8
                        ? image.PixelIndexAt(x, y) == nTrans
                        : (c.rgbRed == clrTrans.rgbRed && c.rgbGreen == clrTrans.rgbGreen &&
                           c.rgbBlue == clrTrans.rgbBlue))
                    a = 0;
            }
            std::uint8_t* p = &out.rgba[(std::size_t{r} * out.width + x) * 4];
            p[0] = c.rgbRed;
            p[1] = c.rgbGreen;
            p[2] = c.rgbBlue;
            p[3] = a;
        }
    }
    return out;
}

std::string Comparison::Describe() const
{
    std::ostringstream ss;
    if (!sameSize)
        ss << "sizes differ";
    else
        ss << differing << " pixels differ, max difference " << maxDiff;
    return ss.str();
}

// Example: (10, 20, 30, 255) against (12, 20, 27, 255) differs by 3 at most. With tolerance 3 it
// is not counted as differing, yet maxDiff becomes 3, sumSquares grows by 4 + 0 + 9 = 13 and
// samples by 3.
Comparison Compare(const RgbaImage& a, const RgbaImage& b, int nTolerance)
{
    Comparison result;
    result.sameSize = a.width == b.width && a.height == b.height;
    // The other fields stay 0 here, so sameSize must be looked at before them.
    if (!result.sameSize)
        return result;
    const std::size_t nPixels = std::size_t{a.width} * a.height;
    for (std::size_t i = 0; i < nPixels; ++i) {
        const std::uint8_t* pa = &a.rgba[i * 4];
        const std::uint8_t* pb = &b.rgba[i * 4];
        int nDiff = 0;
        if (pa[3] == 0 && pb[3] == 0) {
            nDiff = 0;
        } else {
            for (int k = 0; k < 4; ++k)
                nDiff = std::max(nDiff, std::abs(int{pa[k]} - int{pb[k]}));
        }
        result.maxDiff = std::max(result.maxDiff, nDiff);
        if (nDiff > nTolerance)
            ++result.differing;
        if (!(pa[3] == 0 && pb[3] == 0)) {
            for (int k = 0; k < 3; ++k) {
                const double d = static_cast<double>(pa[k]) - static_cast<double>(pb[k]);
                result.sumSquares += d * d;
            }
            result.samples += 3;
        }
    }
    return result;
}

// A mean square error of 1 gives about 48.1 dB. Alpha plays no part, so images that differ only in
// alpha give infinity; different sizes give 0, which fails any positive threshold.
double Comparison::Psnr() const
{
    if (!sameSize)
        return 0;
    if (samples == 0 || sumSquares == 0)
        return std::numeric_limits<double>::infinity();
    const double fMse = sumSquares / static_cast<double>(samples);
    return 10.0 * std::log10(255.0 * 255.0 / fMse);
}

const std::map<std::string, std::string>& KnownDifferences()
{
    static const std::map<std::string, std::string> s_known = [] {
        std::map<std::string, std::string> known;
        const std::filesystem::path dir(TestDataPath("reference"));
        std::error_code ec;
        // With the error code a missing folder gives no entries instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string strName = entry.path().filename().string();
            // The suffix is 22 characters long; the size is checked first because the subtraction
            // would wrap on a shorter name.
            if (strName.size() < 22 ||
                strName.substr(strName.size() - 22) != "-known-differences.tsv")
                continue;
            std::ifstream in(entry.path());
            std::string strLine;
            while (std::getline(in, strLine)) {
                if (strLine.empty() || strLine[0] == '#')
                    continue;
                // Without a tab, npos makes substr take the whole line as the path, and the reason
                // is empty.
                const std::size_t nTab = strLine.find('\t');
                known[strLine.substr(0, nTab)] =
                    nTab == std::string::npos ? std::string() : strLine.substr(nTab + 1);
            }
        }
        return known;
    }();
    return s_known;
}

bool DecodeBytes(std::span<const std::uint8_t> bytes, int nFormat, CKitImage& image, int nFrame)
{
    CKitMemoryStream in(bytes);
    image.SelectFrame(nFrame);
    return image.Decode(in, nFormat);
}

bool EncodeToBytes(const CKitImage& image, int nFormat, std::vector<std::uint8_t>& out)
{
    // On failure out keeps its earlier contents.
    CKitMemoryStream stream;
    if (!image.Encode(stream, nFormat))
        return false;
    const auto data = stream.Data();
    out.assign(data.begin(), data.end());
    return true;
}

::testing::AssertionResult SaysText(const char* szActual, const char* szExpected, bool bPrefix)
{
    const std::string strActual = szActual, strExpected = szExpected;
    bool bSays = bPrefix ? strActual.rfind(strExpected, 0) == 0 : strActual == strExpected;
    if (strExpected == TEXT_MAX_MEMORY || strExpected == TEXT_CREATE_ZERO) {
        const std::string strEnd = "(" + strExpected + ")";
        // Some text must stand before the parentheses: for a constant X, "too large (X)" passes
        // but "(X)" alone does not.
        bSays = bSays ||
                (strActual.size() > strEnd.size() &&
                 strActual.compare(strActual.size() - strEnd.size(), strEnd.size(), strEnd) == 0);
    }
    if (bSays)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the text \"" << strActual << "\" does not say \"" << strExpected << "\"";
}

::testing::AssertionResult SamePixels(const CKitImage& a, const CKitImage& b)
{
    if (a.ImageWidth() != b.ImageWidth() || a.ImageHeight() != b.ImageHeight())
        return ::testing::AssertionFailure() << "size " << a.ImageWidth() << "x" << a.ImageHeight()
                                             << " vs " << b.ImageWidth() << "x" << b.ImageHeight();
    for (std::uint32_t y = 0; y < a.ImageHeight(); ++y) {
        for (std::uint32_t x = 0; x < a.ImageWidth(); ++x) {
            const RGBQUAD ca = a.PixelColorAt(x, y, true), cb = b.PixelColorAt(x, y, true);
            if (!(ca == cb))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") kit coordinates differs";
        }
    }
    return ::testing::AssertionSuccess();
}

TempFolder::TempFolder(const char* szPrefix)
{
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / (std::string(szPrefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, hence the writable string. On failure the path stays
    // empty, which the destructor relies on.
    if (mkdtemp(strTemplate.data()))
        m_strPath = strTemplate;
    EXPECT_FALSE(m_strPath.empty()) << "no temporary folder";
}

TempFolder::~TempFolder()
{
    if (m_strPath.empty())
        return;
    // Errors go into ec because an exception leaving a destructor would end the program. The
    // owner's rights come back first, since entries cannot be removed from a folder without write
    // permission.
    std::error_code ec;
    std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_strPath, ec);
}

std::vector<std::string> TempFolder::Listing() const
{
    std::vector<std::string> aNames;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_strPath, ec))
        aNames.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(aNames.begin(), aNames.end());
    return aNames;
}

} // namespace vexmoor::test
