#pragma once
// JPEG files made in the test with libjpeg-turbo (any sampling, baseline or progressive), their
// quantised DCT coefficients read with libjpeg's coefficient API, and the check that one file's
// coefficients are another's moved by crops and quarter turns. The expected move comes from a
// picture whose pixels name their own position, cut and turned by the kit: so the check owes
// nothing to the code that plans the moves.

#include "imaging/KitImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexmoor::test
{

enum class JpegSampling { S420, S422, S444, GREY };

// The iMCU of a sampling, in pixels.
std::uint32_t ImcuWidth(JpegSampling sampling);
std::uint32_t ImcuHeight(JpegSampling sampling);
const char* SamplingName(JpegSampling sampling);

// A JPEG of a busy picture (smooth colour waves and fine grain in the brightness, so that
// blocks carry high frequencies) at the given quality; empty on failure.
std::vector<std::uint8_t> MakeJpeg(std::uint32_t nWidth, std::uint32_t nHeight,
                                   JpegSampling sampling, bool bProgressive, int nQuality = 75);

// A progressive 4:2:0 JPEG of the busy picture with more scans than any real file has: the DC
// in one scan, then each AC coefficient of each component in a scan of its own, coded in
// nLumaPasses successive-approximation passes for the luma and nChromaPasses for each chroma
// component (1 to 3). 1 + 63 x (nLumaPasses + 2 x nChromaPasses) scans; empty on failure.
std::vector<std::uint8_t> MakeManyScanJpeg(std::uint32_t nWidth, std::uint32_t nHeight,
                                           int nLumaPasses, int nChromaPasses);

// Where WithProfileAndExif puts the profile.
enum class ProfilePlace {
    HEAD,             // after the file's first marker, where writers put it
    AFTER_FIRST_SCAN, // after the first scan's data: before the next scan, or the file's end
};

// The same file with an ICC profile of nProfileBytes (split in APP2 segments of at most
// 65519 bytes as the ICC convention asks) and an Exif segment after its first marker.
std::vector<std::uint8_t> WithProfileAndExif(std::span<const std::uint8_t> jpeg,
                                             std::size_t nProfileBytes,
                                             ProfilePlace place = ProfilePlace::HEAD);
// The bytes of the ICC profile in jpeg's APP2 segments, joined; empty when it has none.
std::vector<std::uint8_t> ProfileOf(std::span<const std::uint8_t> jpeg);
// The markers before the first frame header, in order (0xE0 for APP0, ...).
std::vector<std::uint8_t> HeadMarkers(std::span<const std::uint8_t> jpeg);

struct JpegCoefficients {
    struct Component {
        int h = 1; // sampling factors
        int v = 1;
        std::uint32_t widthInBlocks = 0;
        std::uint32_t heightInBlocks = 0;
        std::array<std::uint16_t, 64> quant{};            // natural order, row by row
        std::vector<std::array<std::int16_t, 64>> blocks; // row by row, natural order
    };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool progressive = false;
    std::vector<Component> components;
};

// Reads every coefficient with jpeg_read_coefficients; false for a file libjpeg refuses.
bool ReadJpegCoefficients(std::span<const std::uint8_t> jpeg, JpegCoefficients& out);

// A picture of nWidth x nHeight whose pixel (x, y) holds x in red and y in green (both below
// 256), for following pixels through crops and turns.
CKitImage MakePositionImage(std::uint32_t nWidth, std::uint32_t nHeight);

// True when result's coefficients are source's moved as positions (a position image cut and
// turned like the result) says: every block where its pixels came from, turned with them, and
// the quantisation tables turned too.
::testing::AssertionResult CoefficientsMoved(const JpegCoefficients& source,
                                             const JpegCoefficients& result,
                                             const CKitImage& positions);

} // namespace vexmoor::test
