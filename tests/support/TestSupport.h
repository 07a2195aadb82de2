#pragma once
// Shared test helpers: the image corpus and its manifest, reference decodes read with libpng
// (independent of our own codecs), and comparison of a kit image with a reference.

#include "imaging/KitImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vexmoor::test
{

// Absolute path of a file in the shared corpus, or of a file under tests/.
std::string CorpusPath(const std::string& strRelative);
std::string TestDataPath(const std::string& strRelative);
bool CorpusAvailable();

std::vector<std::uint8_t> ReadBytes(const std::string& strPath);
bool WriteBytes(const std::string& strPath, std::span<const std::uint8_t> bytes);

struct ManifestRow {
    std::string path; // relative to the corpus folder
    int formatCode = 0;
    std::string expect; // ok, lenient or bad
    int frames = -1;    // -1 when unknown
    int width = -1;
    int height = -1;
    std::string bits;
    std::string hasAlpha;
    std::string notes;
};

// Rows of MANIFEST.tsv for one format code (all rows for code -1).
std::vector<ManifestRow> ManifestRows(int nFormatCode);
// Path of a row's reference decode relative to the corpus, or empty when it has none.
std::string ReferencePathFor(const std::string& strRelative);

// Top-down RGBA, 8 bits a sample.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

bool LoadPngRgba(const std::string& strPath, RgbaImage& out);
// The kit image as RGBA: the alpha channel, and alpha 0 where the transparent index (or,
// at 24 bits, the transparent colour) applies.
RgbaImage ToRgba(const CKitImage& image);

struct Comparison {
    bool sameSize = false;
    std::size_t differing = 0; // pixels with a sample off by more than the tolerance
    int maxDiff = 0;
    double sumSquares = 0; // over the colour samples of pixels not transparent in both
    std::size_t samples = 0;
    // Peak signal-to-noise ratio of the colour samples in dB (infinity when identical).
    double Psnr() const;
    std::string Describe() const;
};
// Pixels that are fully transparent in both are compared on alpha only.
Comparison Compare(const RgbaImage& a, const RgbaImage& b, int nTolerance);

// Files of the corpus whose decode is known to differ from the reference, with why.
// Read from tests/reference/*-known-differences.tsv (path TAB reason).
const std::map<std::string, std::string>& KnownDifferences();

bool DecodeBytes(std::span<const std::uint8_t> bytes, int nFormat, CKitImage& image,
                 int nFrame = 0);
// Encodes into memory; false with the image's error text on failure.
bool EncodeToBytes(const CKitImage& image, int nFormat, std::vector<std::uint8_t>& out);

// An image filled from a generator: pixel(x, yFromTop) gives the palette index or 0xRRGGBB.
template <typename F>
CKitImage MakeImage(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nBpp, F pixel)
{
    CKitImage image;
    image.Create(nWidth, nHeight, nBpp, FORMAT_BMP);
    for (std::uint32_t r = 0; r < nHeight; ++r) {
        std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(r));
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            const std::uint32_t v = pixel(x, r);
            if (nBpp == 24) {
                pRow[3 * x + 0] = static_cast<std::uint8_t>(v);
                pRow[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                pRow[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
            } else {
                KitSetIndexInRow(pRow, x, nBpp, static_cast<std::uint8_t>(v));
            }
        }
    }
    return image;
}

// Sets the kit's memory limit for a scope and puts the earlier one back at its end.
class MemoryLimitGuard
{
public:
    explicit MemoryLimitGuard(std::uint64_t nBytes) : m_nSaved(KitMemoryLimit())
    {
        SetKitMemoryLimit(nBytes);
    }
    ~MemoryLimitGuard() { SetKitMemoryLimit(m_nSaved); }
    MemoryLimitGuard(const MemoryLimitGuard&) = delete;
    MemoryLimitGuard& operator=(const MemoryLimitGuard&) = delete;

private:
    std::uint64_t m_nSaved;
};

// A fresh folder under the system's temporary folder, removed with everything in it (even
// after a test took away its write permission) when the object goes.
class TempFolder
{
public:
    explicit TempFolder(const char* szPrefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string PathOf(const std::string& strName) const { return m_strPath + "/" + strName; }
    // Every entry, hidden ones included, sorted: so "nothing was left behind" can be checked.
    std::vector<std::string> Listing() const;

private:
    std::string m_strPath;
};

// True when both images have the same size, depth and colours at every pixel.
::testing::AssertionResult SamePixels(const CKitImage& a, const CKitImage& b);

// An error text says szExpected: it is that text (or, with bPrefix, begins with it); the kit's
// refusals of a picture's size (TEXT_MAX_MEMORY, TEXT_CREATE_ZERO) may also say the size in
// words and end with the constant in parentheses.
::testing::AssertionResult SaysText(const char* szActual, const char* szExpected,
                                    bool bPrefix = false);

} // namespace vexmoor::test
