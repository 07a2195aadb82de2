// Saving a JPEG document: crops and turns on the file's block grid move its coefficients
// without loss, everything else is encoded anew at quality 90, and the person is told which.

#include "document/VexmoorDoc.h"

#include "FakeShell.h"
#include "JpegTestSupport.h"
#include "TestSupport.h"
#include "document/ImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace vexmoor::test;

namespace
{

// What the document does to its image, mirrored on a picture of positions by the kit.
struct Step {
    enum Kind { CROP, LEFT, RIGHT } kind;
    // The crop: columns [x0, x1) and rows [y0, y1) from the top.
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

enum class Way { LOSSLESS, ENCODED };

// Quality-90 encoding of these busy pictures stays above this (against the decoded source).
constexpr double REENCODE_PSNR = 34.0;

// One document on a JPEG in a folder of its own.
class CJpegDocument
{
public:
    explicit CJpegDocument(const std::string& strPath)
    {
        m_bOpened = m_doc.OnOpenDocument(strPath);
        if (m_bOpened)
            m_doc.SetPathName(strPath);
    }
    bool Opened() const { return m_bOpened; }

    void Apply(const Step& step)
    {
        switch (step.kind) {
        case Step::CROP: {
            const RECT rc{static_cast<std::int32_t>(step.x0), static_cast<std::int32_t>(step.y0),
                          static_cast<std::int32_t>(step.x1), static_cast<std::int32_t>(step.y1)};
            ASSERT_TRUE(m_doc.SelectPixels(rc, nullptr));
            m_doc.OnImageCrop();
            break;
        }
        case Step::LEFT:
            m_doc.OnImageRotateLeft();
            break;
        case Step::RIGHT:
            m_doc.OnImageRotateRight();
            break;
        }
    }

    // Saves to strPath; the way the shell was told, or nothing when the save failed.
    std::optional<JpegSaveWay> Save(const std::string& strPath)
    {
        m_shell.m_aJpegSaves.clear();
        m_shell.m_aJpegSaveWhys.clear();
        if (!m_doc.OnSaveDocument(strPath) || m_shell.m_aJpegSaves.size() != 1)
            return std::nullopt;
        EXPECT_EQ(m_shell.m_aJpegSaves[0].second, 90);
        return m_shell.m_aJpegSaves[0].first;
    }
    // What the shell was told beside the way of the last save.
    std::string SaveWhy() const
    {
        return m_shell.m_aJpegSaveWhys.empty() ? std::string() : m_shell.m_aJpegSaveWhys.back();
    }

    CVexmoorDoc& Doc() { return m_doc; }

private:
    CFakeShell m_shell;
    CVexmoorDoc m_doc{m_shell};
    bool m_bOpened = false;
};

void ApplyTo(CKitImage& positions, const Step& step)
{
    switch (step.kind) {
    case Step::CROP:
        ASSERT_TRUE(positions.CropTo(step.x0, step.y0, step.x1, step.y1));
        break;
    case Step::LEFT:
        ASSERT_TRUE(positions.TurnLeft());
        break;
    case Step::RIGHT:
        ASSERT_TRUE(positions.TurnRight());
        break;
    }
}

// The saved file against the source: coefficients moved on the lossless path, a decode close
// to the document's image when encoded anew.
void ExpectSaved(std::span<const std::uint8_t> source, const std::string& strSaved, Way way,
                 const CKitImage& positions, const CKitImage& shown)
{
    const std::vector<std::uint8_t> aSaved = ReadBytes(strSaved);
    JpegCoefficients src, saved;
    ASSERT_TRUE(ReadJpegCoefficients(source, src));
    ASSERT_TRUE(ReadJpegCoefficients(aSaved, saved));
    if (way == Way::LOSSLESS) {
        EXPECT_TRUE(CoefficientsMoved(src, saved, positions));
        EXPECT_EQ(saved.progressive, src.progressive);
        return;
    }
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(aSaved, FORMAT_JPG, decoded));
    const Comparison cmp = Compare(ToRgba(shown), ToRgba(decoded), 0);
    ASSERT_TRUE(cmp.sameSize);
    EXPECT_GT(cmp.Psnr(), REENCODE_PSNR);
}

struct FileCase {
    JpegSampling sampling;
    bool progressive;
    bool wholeSides; // both sides whole iMCUs
    bool parked;     // the bytes kept in a file rather than in memory, as a large file's are
};

// While it lives, every JPEG read has its bytes parked, however small.
class CParkEveryJpeg
{
public:
    explicit CParkEveryJpeg(bool bPark)
        : m_nFloor(bPark ? SetJpegParkingFloor(0) : 0), m_bPark(bPark)
    {
    }
    ~CParkEveryJpeg()
    {
        if (m_bPark)
            SetJpegParkingFloor(m_nFloor);
    }
    CParkEveryJpeg(const CParkEveryJpeg&) = delete;
    CParkEveryJpeg& operator=(const CParkEveryJpeg&) = delete;

private:
    std::uint64_t m_nFloor;
    bool m_bPark;
};

std::string FileCaseName(const ::testing::TestParamInfo<FileCase>& info)
{
    return std::string(SamplingName(info.param.sampling)) +
           (info.param.progressive ? "_progressive" : "_baseline") +
           (info.param.wholeSides ? "_whole" : "_ragged") + (info.param.parked ? "_parked" : "");
}

class JpegSaveTable : public ::testing::TestWithParam<FileCase>
{
};

// Each sampling, coding and kind of size gets every sequence of crops and turns below; the
// path each takes is the one the grid rule predicts.
TEST_P(JpegSaveTable, PathFollowsTheBlockGrid)
{
    const FileCase c = GetParam();
    const CParkEveryJpeg park(c.parked);
    const std::uint32_t mw = ImcuWidth(c.sampling), mh = ImcuHeight(c.sampling);
    const std::uint32_t nWidth = 4 * mw + (c.wholeSides ? 0 : 5);
    const std::uint32_t nHeight = 3 * mh + (c.wholeSides ? 0 : 3);
    const std::vector<std::uint8_t> aSource = MakeJpeg(nWidth, nHeight, c.sampling, c.progressive);
    ASSERT_FALSE(aSource.empty());
    TempFolder folder("vexmoor-jpeg-save");
    ASSERT_TRUE(WriteBytes(folder.PathOf("in.jpg"), aSource));

    struct Sequence {
        const char* name;
        std::vector<Step> steps;
        Way way;
    };
    const Step raggedCrop{Step::CROP, mw, mh, 3 * mw + 3, 2 * mh + 5};
    const Sequence aSequences[] = {
        {"turn right", {{Step::RIGHT}}, c.wholeSides ? Way::LOSSLESS : Way::ENCODED},
        {"crop on the grid, far edges anywhere", {raggedCrop}, Way::LOSSLESS},
        {"crop off the grid", {{Step::CROP, mw / 2, 0, 3 * mw, 2 * mh}}, Way::ENCODED},
        {"crop of whole iMCUs, then turn left",
         {{Step::CROP, mw, mh, 3 * mw, 3 * mh}, {Step::LEFT}},
         Way::LOSSLESS},
        {"crop on the grid, then turn left twice",
         {{Step::CROP, mw, 0, 3 * mw, 2 * mh}, {Step::LEFT}, {Step::LEFT}},
         Way::LOSSLESS},
        {"turn left and back", {{Step::LEFT}, {Step::RIGHT}}, Way::LOSSLESS},
        {"ragged crop, then turn right", {raggedCrop, {Step::RIGHT}}, Way::ENCODED},
    };
    for (const Sequence& sequence : aSequences) {
        SCOPED_TRACE(sequence.name);
        CJpegDocument doc(folder.PathOf("in.jpg"));
        ASSERT_TRUE(doc.Opened());
        CKitImage positions = MakePositionImage(nWidth, nHeight);
        for (const Step& step : sequence.steps) {
            doc.Apply(step);
            ApplyTo(positions, step);
        }
        const std::optional<JpegSaveWay> way = doc.Save(folder.PathOf("out.jpg"));
        ASSERT_TRUE(way.has_value());
        EXPECT_EQ(*way,
                  sequence.way == Way::LOSSLESS ? JpegSaveWay::WithoutLoss : JpegSaveWay::Encoded);
        ExpectSaved(aSource, folder.PathOf("out.jpg"), sequence.way, positions, *doc.Doc().Image());
    }
}

std::vector<FileCase> AllFileCases()
{
    std::vector<FileCase> aCases;
    for (JpegSampling sampling :
         {JpegSampling::S420, JpegSampling::S422, JpegSampling::S444, JpegSampling::GREY}) {
        for (bool bProgressive : {false, true}) {
            for (bool bWhole : {true, false}) {
                for (bool bParked : {false, true})
                    aCases.push_back({sampling, bProgressive, bWhole, bParked});
            }
        }
    }
    return aCases;
}

INSTANTIATE_TEST_SUITE_P(Files, JpegSaveTable, ::testing::ValuesIn(AllFileCases()), FileCaseName);

class JpegSaveTest : public ::testing::Test
{
protected:
    std::string PathOf(const std::string& strName) const { return m_folder.PathOf(strName); }
    // Saves aSource cropped both ways and checks the markers of both files, the profile among
    // them.
    void ExpectBothWaysWriteTheProfile(const std::vector<std::uint8_t>& aSource,
                                       const std::vector<std::uint8_t>& aProfile);
    TempFolder m_folder{"vexmoor-jpeg-save"};
};

// A turn of a side's worth of whole iMCUs is exact even where the other side is ragged: the
// ragged edge ends up right or bottom. The other way round it would come to the left.
TEST_F(JpegSaveTest, ATurnNeedsWholeIMcusOnlyOnTheSideThatGoesLeftOrTop)
{
    // 4:2:0, 16 x 16 iMCUs: the width is ragged, the height whole.
    const std::vector<std::uint8_t> aSource = MakeJpeg(70, 48, JpegSampling::S420, false);
    ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), aSource));
    for (Step::Kind kind : {Step::RIGHT, Step::LEFT}) {
        CJpegDocument doc(PathOf("in.jpg"));
        ASSERT_TRUE(doc.Opened());
        doc.Apply({kind});
        EXPECT_EQ(doc.Save(PathOf("out.jpg")),
                  kind == Step::RIGHT ? JpegSaveWay::WithoutLoss : JpegSaveWay::Encoded);
    }
}

// A save that could not move the blocks says why; one that moved the blocks of a file lacking
// its end marker says so too.
TEST_F(JpegSaveTest, SaveSaysWhyTheBlocksWereNotMoved)
{
    const std::vector<std::uint8_t> aWhole = MakeJpeg(64, 48, JpegSampling::S420, false);
    const auto cutAt = [](const std::vector<std::uint8_t>& aJpeg, std::size_t nKeep) {
        return std::vector<std::uint8_t>(aJpeg.begin(), aJpeg.begin() + nKeep);
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::vector<Step> steps;
        JpegSaveWay way;
        const char* why;
    };
    const Case aCases[] = {
        {"on the grid", aWhole, {{Step::CROP, 16, 16, 40, 40}}, JpegSaveWay::WithoutLoss, ""},
        {"left edge off the grid",
         aWhole,
         {{Step::CROP, 8, 0, 40, 40}},
         JpegSaveWay::Encoded,
         "the crop's left edge is not on the 16-pixel grid"},
        {"top edge off the grid",
         aWhole,
         {{Step::CROP, 0, 4, 40, 40}},
         JpegSaveWay::Encoded,
         "the crop's top edge is not on the 16-pixel grid"},
        {"turn of a ragged side",
         MakeJpeg(64, 40, JpegSampling::S420, false),
         {{Step::RIGHT}},
         JpegSaveWay::Encoded,
         "the turn brings a part block to the left edge (the file's height, 40, is not a "
         "multiple of 16)"},
        {"crop off the grid a turn moved",
         MakeJpeg(64, 40, JpegSampling::S420, false),
         {{Step::RIGHT}, {Step::CROP, 16, 0, 32, 32}},
         JpegSaveWay::Encoded,
         "the crop's left edge is not on the 16-pixel grid (the turn moves it 8 pixels in)"},
        {"rows missing",
         cutAt(aWhole, aWhole.size() / 2),
         {{Step::RIGHT}},
         JpegSaveWay::Encoded,
         TEXT_JPEG_DATA_ENDS_EARLY},
        {"no end marker",
         cutAt(aWhole, aWhole.size() - 2),
         {{Step::RIGHT}},
         JpegSaveWay::WithoutLoss,
         TEXT_JPEG_NO_END_MARKER},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), c.jpeg));
        CJpegDocument doc(PathOf("in.jpg"));
        ASSERT_TRUE(doc.Opened());
        for (const Step& step : c.steps)
            doc.Apply(step);
        EXPECT_EQ(doc.Save(PathOf("out.jpg")), c.way);
        EXPECT_EQ(doc.SaveWhy(), c.why);
    }
}

// Every prefix of a file, and every prefix with one byte spoilt, is moved, left or refused
// cleanly: the walk over its segments that comes first stays within the bytes.
TEST_F(JpegSaveTest, CutAndSpoiltFilesAreMovedOrLeftCleanly)
{
    for (bool bProgressive : {false, true}) {
        SCOPED_TRACE(bProgressive ? "progressive" : "baseline");
        const std::vector<std::uint8_t> aWhole = MakeJpeg(48, 32, JpegSampling::S420, bProgressive);
        JpegLayout layout;
        ASSERT_TRUE(ReadJpegLayout(aWhole, layout));
        CJpegGeometry geometry(layout);
        geometry.TurnRight();
        for (std::size_t n = 4; n <= aWhole.size(); n += 3) {
            for (bool bSpoil : {false, true}) {
                std::vector<std::uint8_t> aBytes(aWhole.begin(), aWhole.begin() + n);
                if (bSpoil)
                    aBytes[n / 2] ^= 0xFF;
                std::vector<std::uint8_t> aOut;
                std::string strNote;
                const CKitImage status;
                const JpegMove move =
                    TransformJpeg(aBytes, layout, geometry, 96, 96, aOut, strNote, status);
                EXPECT_EQ(move == JpegMove::MOVED, !aOut.empty()) << n;
                if (move == JpegMove::NOT_MOVED) {
                    EXPECT_FALSE(strNote.empty()) << n;
                }
            }
        }
    }
}

// Every open, turn and save moves the blocks once more and loses nothing, however often.
TEST_F(JpegSaveTest, TenRoundsOfOpenTurnSaveLeaveTheCoefficients)
{
    const std::vector<std::uint8_t> aSource = MakeJpeg(64, 48, JpegSampling::S420, true);
    ASSERT_TRUE(WriteBytes(PathOf("photo.jpg"), aSource));
    CKitImage positions = MakePositionImage(64, 48);
    for (int nRound = 0; nRound < 10; ++nRound) {
        SCOPED_TRACE(nRound);
        CJpegDocument doc(PathOf("photo.jpg"));
        ASSERT_TRUE(doc.Opened());
        doc.Apply({Step::RIGHT});
        ASSERT_TRUE(positions.TurnRight());
        ASSERT_EQ(doc.Save(PathOf("photo.jpg")), JpegSaveWay::WithoutLoss);
    }
    JpegCoefficients src, saved;
    ASSERT_TRUE(ReadJpegCoefficients(aSource, src));
    ASSERT_TRUE(ReadJpegCoefficients(ReadBytes(PathOf("photo.jpg")), saved));
    EXPECT_TRUE(CoefficientsMoved(src, saved, positions));
}

// Undo brings back the image and what it came from together: after a crop that cannot be
// moved, undo to the original saves without loss, and the file decodes as the original does.
TEST_F(JpegSaveTest, UndoToTheOriginalSavesTheOriginalsBlocks)
{
    const std::vector<std::uint8_t> aSource = MakeJpeg(69, 51, JpegSampling::S422, false);
    ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), aSource));
    CJpegDocument doc(PathOf("in.jpg"));
    ASSERT_TRUE(doc.Opened());
    doc.Apply({Step::CROP, 3, 5, 40, 30});
    doc.Apply({Step::LEFT});
    EXPECT_EQ(doc.Save(PathOf("cut.jpg")), JpegSaveWay::Encoded);
    doc.Doc().OnEditUndo();
    ASSERT_EQ(doc.Doc().UndoLevel(), 0);
    ASSERT_EQ(doc.Save(PathOf("back.jpg")), JpegSaveWay::WithoutLoss);

    CKitImage original, back;
    ASSERT_TRUE(DecodeBytes(aSource, FORMAT_JPG, original));
    ASSERT_TRUE(ReadImageFile(PathOf("back.jpg"), 0, back));
    EXPECT_TRUE(SamePixels(original, back));
    // Redo brings the crop back, and with it the way it must be saved.
    doc.Doc().OnEditRedo();
    EXPECT_EQ(doc.Save(PathOf("cut.jpg")), JpegSaveWay::Encoded);
}

// Dropping the oldest steps to stay within the memory budget takes their origins with them:
// undo after a drop brings back an image and the JPEG it came from together, so the save writes
// the picture on screen.
TEST_F(JpegSaveTest, StepsDroppedOverTheBudgetTakeTheirOriginsAlong)
{
    const std::vector<std::uint8_t> aSource = MakeJpeg(64, 64, JpegSampling::S444, false);
    ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), aSource));
    CJpegDocument doc(PathOf("in.jpg"));
    ASSERT_TRUE(doc.Opened());
    // The image and about one step fit.
    const MemoryLimitGuard budget(15000);
    doc.Apply({Step::CROP, 0, 0, 64, 64});
    doc.Apply({Step::LEFT});
    doc.Apply({Step::CROP, 16, 16, 48, 40});
    ASSERT_EQ(doc.Doc().UndoLevel(), 1) << "the oldest steps were not dropped";
    doc.Doc().OnEditUndo();
    ASSERT_EQ(doc.Save(PathOf("turned.jpg")), JpegSaveWay::WithoutLoss);

    CKitImage positions = MakePositionImage(64, 64);
    ASSERT_TRUE(positions.TurnLeft());
    ExpectSaved(aSource, PathOf("turned.jpg"), Way::LOSSLESS, positions, *doc.Doc().Image());
}

// The blocks moved are those of the bytes the document decoded, whatever became of the file.
TEST_F(JpegSaveTest, AFileChangedSinceOpeningIsNotWhatGetsMoved)
{
    // Whether its bytes were kept in memory or parked in a file of their own.
    for (bool bParked : {false, true}) {
        SCOPED_TRACE(bParked ? "parked" : "in memory");
        const CParkEveryJpeg park(bParked);
        const std::vector<std::uint8_t> aOpened = MakeJpeg(64, 48, JpegSampling::S444, false);
        ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), aOpened));
        CJpegDocument doc(PathOf("in.jpg"));
        ASSERT_TRUE(doc.Opened());
        ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), MakeJpeg(64, 48, JpegSampling::S444, false, 40)));
        doc.Apply({Step::RIGHT});
        ASSERT_EQ(doc.Save(PathOf("in.jpg")), JpegSaveWay::WithoutLoss);

        CKitImage positions = MakePositionImage(64, 48);
        ASSERT_TRUE(positions.TurnRight());
        JpegCoefficients src, saved;
        ASSERT_TRUE(ReadJpegCoefficients(aOpened, src));
        ASSERT_TRUE(ReadJpegCoefficients(ReadBytes(PathOf("in.jpg")), saved));
        EXPECT_TRUE(CoefficientsMoved(src, saved, positions));
    }
}

// Both ways write the same markers: JFIF with the image's resolution, the source's colour
// profile (here in two segments), and no Exif. The profile is kept wherever in the file it was.
TEST_F(JpegSaveTest, BothWaysWriteJfifWithTheResolutionAndTheProfile)
{
    struct Case {
        const char* name;
        bool progressive;
        ProfilePlace place;
    };
    for (const Case& c : {Case{"at the head", false, ProfilePlace::HEAD},
                          Case{"after the only scan", false, ProfilePlace::AFTER_FIRST_SCAN},
                          Case{"between the scans", true, ProfilePlace::AFTER_FIRST_SCAN}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> aPlain =
            MakeJpeg(64, 48, JpegSampling::S420, c.progressive);
        std::vector<std::uint8_t> aSource = WithProfileAndExif(aPlain, 70000, c.place);
        // The JFIF marker's density in dots per centimetre: 118 of them make 300 dpi.
        aSource[13] = 2;
        aSource[14] = 0, aSource[15] = 118, aSource[16] = 0, aSource[17] = 118;
        const std::vector<std::uint8_t> aProfile = ProfileOf(WithProfileAndExif(aPlain, 70000));
        ExpectBothWaysWriteTheProfile(aSource, aProfile);
    }
}

void JpegSaveTest::ExpectBothWaysWriteTheProfile(const std::vector<std::uint8_t>& aSource,
                                                 const std::vector<std::uint8_t>& aProfile)
{
    ASSERT_TRUE(WriteBytes(PathOf("in.jpg"), aSource));

    std::vector<std::vector<std::uint8_t>> aSaved;
    for (Way way : {Way::LOSSLESS, Way::ENCODED}) {
        CJpegDocument doc(PathOf("in.jpg"));
        ASSERT_TRUE(doc.Opened());
        ASSERT_EQ(doc.Doc().Image()->HorizontalDpi(), 300);
        doc.Apply({Step::CROP, way == Way::LOSSLESS ? 16u : 8u, 0, 48, 48});
        EXPECT_EQ(doc.Save(PathOf("out.jpg")),
                  way == Way::LOSSLESS ? JpegSaveWay::WithoutLoss : JpegSaveWay::Encoded);
        aSaved.push_back(ReadBytes(PathOf("out.jpg")));
    }
    ASSERT_EQ(aProfile.size(), 70000u);
    for (const std::vector<std::uint8_t>& aFile : aSaved) {
        EXPECT_EQ(HeadMarkers(aFile), (std::vector<std::uint8_t>{0xE0, 0xE2, 0xE2}));
        EXPECT_TRUE(ProfileOf(aFile) == aProfile);
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(aFile, FORMAT_JPG, back));
        EXPECT_EQ(back.HorizontalDpi(), 300);
        EXPECT_EQ(back.VerticalDpi(), 300);
    }
    // The JFIF markers are byte for byte the same.
    EXPECT_TRUE(std::equal(aSaved[0].begin(), aSaved[0].begin() + 20, aSaved[1].begin()));
}

// A JPEG saved from an image that came from elsewhere is encoded, and says so.
TEST_F(JpegSaveTest, AnImageFromAnotherFormatIsEncoded)
{
    const CKitImage image = MakePositionImage(32, 32);
    ASSERT_TRUE(WriteImageFile(PathOf("in.png"), image));
    CJpegDocument doc(PathOf("in.png"));
    ASSERT_TRUE(doc.Opened());
    EXPECT_EQ(doc.Save(PathOf("out.jpg")), JpegSaveWay::Encoded);
}

} // namespace
