// Big photos through the document as the program handles them, within the memory budget the
// program sets by default: each picture is made at full size, written, opened, cropped,
// turned and saved, and the saved file is read back. Each case moves gigabytes, so these
// tests carry the ctest label "big" (ctest -L big runs them, -LE big leaves them out).

#include "FakeShell.h"
#include "TestSupport.h"
#include "document/ImageFile.h"
#include "document/VexmoorDoc.h"
#include "imaging/KitImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

using namespace vexmoor::test;

namespace
{

struct BigPhoto {
    const char* name;
    const char* extension;
    std::uint32_t width;
    std::uint32_t height;
    bool lossless;
};

void PrintTo(const BigPhoto& photo, std::ostream* os)
{
    *os << photo.name;
}

// The colour of pixel (x, rFromTop): smooth, so lossy coding keeps it close, and different
// enough along both axes that a crop or turn in the wrong place shows.
RGBQUAD ColourAt(std::uint32_t x, std::uint32_t r)
{
    return RGBQUAD{static_cast<std::uint8_t>(x / 64), static_cast<std::uint8_t>(r / 64),
                   static_cast<std::uint8_t>((x + r) / 128), 0};
}

bool Close(RGBQUAD a, RGBQUAD b, int nTolerance)
{
    return std::abs(a.rgbBlue - b.rgbBlue) <= nTolerance &&
           std::abs(a.rgbGreen - b.rgbGreen) <= nTolerance &&
           std::abs(a.rgbRed - b.rgbRed) <= nTolerance;
}

class BigPhotoTest : public ::testing::TestWithParam<BigPhoto>
{
protected:
    TempFolder m_folder{"vexmoor-big"};
};

TEST_P(BigPhotoTest, OpensCropsTurnsAndSaves)
{
    const BigPhoto& photo = GetParam();
    const MemoryLimitGuard budget(KitDefaultMemoryBudget());
    const std::string strIn = m_folder.PathOf(std::string("in.") + photo.extension);
    const std::string strOut = m_folder.PathOf(std::string("out.") + photo.extension);
    {
        CKitImage source;
        ASSERT_TRUE(source.Create(photo.width, photo.height, 24, FORMAT_UNKNOWN))
            << source.LastErrorText();
        for (std::uint32_t r = 0; r < photo.height; ++r) {
            std::uint8_t* pRow = source.RowBits(source.KitRowFromTop(r));
            for (std::uint32_t x = 0; x < photo.width; ++x) {
                const RGBQUAD clr = ColourAt(x, r);
                std::memcpy(pRow + 3 * std::size_t{x}, &clr, 3);
            }
        }
        ASSERT_TRUE(WriteImageFile(strIn, source)) << source.LastErrorText();
    }

    const std::uint32_t nKeptWidth = photo.width - 2000, nKeptHeight = photo.height - 2000;
    {
        CFakeShell shell;
        CVexmoorDoc doc(shell);
        ASSERT_TRUE(doc.OnOpenDocument(strIn))
            << (shell.m_aMessages.empty() ? std::string() : shell.m_aMessages.back());
        ASSERT_EQ(doc.Image()->ImageWidth(), photo.width);
        ASSERT_EQ(doc.Image()->ImageHeight(), photo.height);

        // Keep everything but a 1000-pixel border, then turn it a quarter clockwise.
        const std::int32_t nRight = static_cast<std::int32_t>(photo.width) - 1000;
        const std::int32_t nBottom = static_cast<std::int32_t>(photo.height) - 1000;
        ASSERT_TRUE(doc.SelectPixels(RECT{1000, 1000, nRight, nBottom}, nullptr));
        doc.OnImageCrop();
        ASSERT_EQ(doc.UndoLevel(), 1);
        doc.OnImageRotateRight();
        ASSERT_EQ(doc.Image()->ImageWidth(), nKeptHeight);
        ASSERT_EQ(doc.Image()->ImageHeight(), nKeptWidth);
        ASSERT_TRUE(doc.OnSaveDocument(strOut))
            << (shell.m_aMessages.empty() ? std::string() : shell.m_aMessages.back());
    } // the document and its history go before the saved file is read back

    CKitImage saved;
    ASSERT_TRUE(ReadImageFile(strOut, 0, saved)) << saved.LastErrorText();
    ASSERT_EQ(saved.ImageWidth(), nKeptHeight);
    ASSERT_EQ(saved.ImageHeight(), nKeptWidth);
    // A clockwise turn puts the kept area's bottom-left corner at the top-left, and its
    // top-left at the top-right.
    const int nTolerance = photo.lossless ? 0 : 8;
    const auto at = [&](std::uint32_t x, std::uint32_t rFromTop) {
        return saved.PixelColorAt(x, saved.KitRowFromTop(rFromTop), false);
    };
    EXPECT_TRUE(Close(at(0, 0), ColourAt(1000, photo.height - 1001), nTolerance));
    EXPECT_TRUE(Close(at(nKeptHeight - 1, 0), ColourAt(1000, 1000), nTolerance));
    EXPECT_TRUE(
        Close(at(nKeptHeight - 1, nKeptWidth - 1), ColourAt(photo.width - 1001, 1000), nTolerance));
}

INSTANTIATE_TEST_SUITE_P(Photos, BigPhotoTest,
                         ::testing::Values(BigPhoto{"Jpeg108MP", "jpg", 12000, 9000, false},
                                           BigPhoto{"Png200MP", "png", 20000, 10000, true},
                                           BigPhoto{"Tiff256MP", "tif", 16000, 16000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
