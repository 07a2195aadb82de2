/*
 * Builds JPEG files for tests, edits their segments, and compares the DCT coefficients of two
 * files block by block. One synthetic picture feeds both encoders: MakeJpeg goes through
 * TurboJPEG, and MakeManyScanJpeg decodes that result and encodes it again through libjpeg with
 * its own scan script. The segment helpers share one walker that stops at the first scan header.
 * For a comparison, ReadJpegCoefficients fills a structure for each file, and CoefficientsMoved
 * uses a position image to find which source block each result block must equal. libjpeg's fatal
 * errors come back by longjmp and end as a false return.
 */
#include "JpegTestSupport.h"

#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <jpeglib.h>
#include <turbojpeg.h>

namespace vexmoor::test
{

namespace
{

constexpr std::uint8_t MARKER_SOS = 0xDA;
constexpr std::uint8_t MARKER_APP1 = 0xE1;
constexpr std::uint8_t MARKER_APP2 = 0xE2;
constexpr char ICC_ID[] = "ICC_PROFILE"; // 12 bytes with its NUL
// Profile bytes one APP2 segment carries: 65535 less the length, identifier and numbering.
constexpr std::size_t ICC_CHUNK_BYTES = 65535 - 2 - sizeof ICC_ID - 2;

int TjSampling(JpegSampling sampling)
{
    switch (sampling) {
    case JpegSampling::S420:
        return TJSAMP_420;
    case JpegSampling::S422:
        return TJSAMP_422;
    case JpegSampling::S444:
        return TJSAMP_444;
    case JpegSampling::GREY:
        return TJSAMP_GRAY;
    }
    // Reached only by a value outside the enumerators; it also keeps the compiler from seeing a
    // path without a return.
    return TJSAMP_420;
}

// Calls visit(marker, offset, whole size) for each segment before the first scan.
template <typename Visit> void WalkSegments(std::span<const std::uint8_t> jpeg, Visit visit)
{
    // Offset 2 skips the start-of-image marker, which has no length field. The loop needs four
    // readable bytes, the marker and its length, before it looks at a segment.
    std::size_t nPos = 2;
    while (nPos + 4 <= jpeg.size() && jpeg[nPos] == 0xFF && jpeg[nPos + 1] != MARKER_SOS) {
        // The stored length counts its own two bytes but not the two marker bytes. Length bytes 00
        // 10 mean 16, so the whole segment is 18 bytes.
        const std::size_t nSize = 2 + ((std::size_t{jpeg[nPos + 2]} << 8) | jpeg[nPos + 3]);
        // A segment that runs past the end stops the walk unvisited, so a visitor may read all
        // nSize bytes from its offset.
        if (nPos + nSize > jpeg.size())
            return;
        visit(jpeg[nPos + 1], nPos, nSize);
        nPos += nSize;
    }
}

void PutSegment(std::vector<std::uint8_t>& out, std::uint8_t nMarker,
                std::span<const std::uint8_t> payload)
{
    // The length field has 16 bits and counts itself, so the payload may be at most 65533 bytes; a
    // longer one would have its length cut off.
    const std::size_t nLength = payload.size() + 2;
    out.insert(out.end(), {0xFF, nMarker, static_cast<std::uint8_t>(nLength >> 8),
                           static_cast<std::uint8_t>(nLength)});
    out.insert(out.end(), payload.begin(), payload.end());
}

// pub must stay the first member: libjpeg hands back a pointer to it, and the error handler casts
// that to the whole structure to reach jump.
struct CoefficientErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The default handler would end the test
// program; this one jumps back to the setjmp in RunReadCoefficients.
[[noreturn]] void OnCoefficientError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<CoefficientErrors*>(cinfo->err)->jump, 1);
}

struct CoefficientJob {
    jpeg_decompress_struct cinfo;
    CoefficientErrors err;
    std::span<const std::uint8_t> jpeg;
    JpegCoefficients* pOut;
};

bool RunReadCoefficients(CoefficientJob& job)
{
    jpeg_decompress_struct& cinfo = job.cinfo;
    // The error manager has to be in place before jpeg_create_decompress, which can itself report
    // an error. The same holds for the setjmp below.
    cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = &OnCoefficientError;
    // Control comes here a second time when a later libjpeg call fails. make_unique zeroed the
    // job, so cinfo.mem is null until creation sets it, and the destroy call accepts that.
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The source manager reads straight from the caller's bytes, so they must outlive this call.
    jpeg_mem_src(&cinfo, job.jpeg.data(), static_cast<unsigned long>(job.jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Yields the quantised values as stored, with no inverse DCT, so a comparison of them can be
    // exact. The arrays belong to cinfo and go away with it, hence the copy below.
    jvirt_barray_ptr* pArrays = jpeg_read_coefficients(&cinfo);
    JpegCoefficients& out = *job.pOut;
    out.width = cinfo.image_width;
    out.height = cinfo.image_height;
    out.progressive = cinfo.progressive_mode != 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        JpegCoefficients::Component component;
        component.h = comp.h_samp_factor;
        component.v = comp.v_samp_factor;
        // These counts leave out the dummy blocks that fill up an MCU at the right and bottom
        // edges.
        component.widthInBlocks = comp.width_in_blocks;
        component.heightInBlocks = comp.height_in_blocks;
        // The table pointer can be null, and quant then keeps its zeros.
        for (int i = 0; i < 64 && comp.quant_table; ++i)
            component.quant[i] = comp.quant_table->quantval[i];
        for (JDIMENSION by = 0; by < comp.height_in_blocks; ++by) {
            // Asks for one block row at a time, read only (FALSE). The pointer is good only until
            // the next access, so each block is copied out at once.
            JBLOCKARRAY pRow = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), pArrays[c], by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < comp.width_in_blocks; ++bx) {
                std::array<std::int16_t, 64> block{};
                for (int i = 0; i < 64; ++i)
                    block[i] = pRow[0][bx][i];
                component.blocks.push_back(block);
            }
        }
        out.components.push_back(std::move(component));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// A block's coefficients for its pixels turned a quarter clockwise: the frequencies swap axes,
// and those that now run along a mirrored axis change sign where they are odd.
std::array<std::int16_t, 64> TurnedRight(const std::array<std::int16_t, 64>& c)
{
    std::array<std::int16_t, 64> d{};
    for (int r = 0; r < 8; ++r) {
        // Row r, column k of the result comes from row k, column r of the source. So d[1] is
        // -c[8]: a brightness ramp down the block becomes a ramp across it, running the other way.
        for (int k = 0; k < 8; ++k)
            d[r * 8 + k] = static_cast<std::int16_t>(k % 2 ? -c[k * 8 + r] : c[k * 8 + r]);
    }
    return d;
}

struct Position {
    int x;
    int y;
};

Position PositionAt(const CKitImage& positions, std::uint32_t x, std::uint32_t y)
{
    // Red holds the source column and green the source row, as MakePositionImage wrote them. y
    // counts from the top here, and KitRowFromTop turns it into the kit's own row number.
    const RGBQUAD c = positions.PixelColorAt(x, positions.KitRowFromTop(y), false);
    return {c.rgbRed, c.rgbGreen};
}

} // namespace

std::uint32_t ImcuWidth(JpegSampling sampling)
{
    // Chroma at half width makes one 8-sample block cover 16 pixels across. 4:2:2 halves only the
    // width, so ImcuHeight gives 16 for 4:2:0 alone.
    return sampling == JpegSampling::S420 || sampling == JpegSampling::S422 ? 16 : 8;
}

std::uint32_t ImcuHeight(JpegSampling sampling)
{
    return sampling == JpegSampling::S420 ? 16 : 8;
}

const char* SamplingName(JpegSampling sampling)
{
    switch (sampling) {
    case JpegSampling::S420:
        return "420";
    case JpegSampling::S422:
        return "422";
    case JpegSampling::S444:
        return "444";
    case JpegSampling::GREY:
        return "grey";
    }
    return "?";
}

std::vector<std::uint8_t> MakeJpeg(std::uint32_t nWidth, std::uint32_t nHeight,
                                   JpegSampling sampling, bool bProgressive, int nQuality)
{
    // The seed depends on the size alone, so files of one size but different sampling, quality or
    // scan mode start from the same pixels.
    std::mt19937 random(nWidth * 7919u + nHeight);
    std::uniform_int_distribution<int> noise(-24, 24);
    std::vector<unsigned char> aRgb(std::size_t{nWidth} * nHeight * 3);
    for (std::uint32_t y = 0; y < nHeight; ++y) {
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            // Fine detail in the brightness, as in photographs; the colours vary smoothly.
            const int nGrain = noise(random);
            for (int c = 0; c < 3; ++c) {
                // The wave's length across differs for each channel, which gives the colour, while
                // the same grain is added to all three. Values run from 128 - 70 - 24 = 34 to 222,
                // so the clamp is only a guard.
                const double f = 128 + 70 * std::sin(x / (5.0 + c) + y / 9.0) + nGrain;
                aRgb[(std::size_t{y} * nWidth + x) * 3 + c] =
                    static_cast<unsigned char>(std::clamp(f, 0.0, 255.0));
            }
        }
    }
    std::vector<std::uint8_t> aJpeg;
    tjhandle h = tjInitCompress();
    if (!h)
        return aJpeg;
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    // A pitch of 0 means rows packed without padding, as aRgb is laid out. TurboJPEG allocates
    // pOut, so tjFree must release it. On failure aJpeg stays empty.
    if (tjCompress2(h, aRgb.data(), static_cast<int>(nWidth), 0, static_cast<int>(nHeight),
                    TJPF_RGB, &pOut, &nOut, TjSampling(sampling), nQuality,
                    bProgressive ? TJFLAG_PROGRESSIVE : 0) == 0)
        aJpeg.assign(pOut, pOut + nOut);
    tjFree(pOut);
    tjDestroy(h);
    return aJpeg;
}

namespace
{

// As with CoefficientErrors, pub comes first so that the handler's cast from cinfo->err finds the
// jump buffer.
struct CompressErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void OnCompressError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<CompressErrors*>(cinfo->err)->jump, 1);
}

// aScans must live until compression finishes, since cinfo only points into it. pOut is a buffer
// libjpeg allocates, and the caller frees it.
struct ManyScanJob {
    jpeg_compress_struct cinfo;
    CompressErrors err;
    const std::vector<unsigned char>* pRgb;
    std::vector<jpeg_scan_info> aScans;
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
};

bool RunManyScanCompress(ManyScanJob& job, std::uint32_t nWidth, std::uint32_t nHeight)
{
    jpeg_compress_struct& cinfo = job.cinfo;
    cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = &OnCompressError;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job.pOut, &job.nOut);
    cinfo.image_width = nWidth;
    cinfo.image_height = nHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, because it chooses the file's colour space from it. It
    // also resets the quality and clears the scan script, so both are set after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.scan_info = job.aScans.data();
    cinfo.num_scans = static_cast<int>(job.aScans.size());
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The API takes a non-const row pointer though the compressor only reads the samples. Rows
        // are nWidth * 3 bytes apart, top row first.
        JSAMPROW pRow =
            const_cast<JSAMPROW>(job.pRgb->data() + std::size_t{cinfo.next_scanline} * nWidth * 3);
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

std::vector<std::uint8_t> MakeManyScanJpeg(std::uint32_t nWidth, std::uint32_t nHeight,
                                           int nLumaPasses, int nChromaPasses)
{
    // The busy picture's pixels, as MakeJpeg encodes them.
    CKitImage picture;
    // 4:4:4 keeps the colours at full resolution in this intermediate file, so chroma is
    // subsampled only in the final encoding.
    const std::vector<std::uint8_t> aPlain = MakeJpeg(nWidth, nHeight, JpegSampling::S444, false);
    if (aPlain.empty() || !DecodeBytes(aPlain, FORMAT_JPG, picture))
        return {};
    std::vector<unsigned char> aRgb(std::size_t{nWidth} * nHeight * 3);
    for (std::uint32_t y = 0; y < nHeight; ++y) {
        const std::uint8_t* pRow = picture.RowBits(picture.KitRowFromTop(y));
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            // The decoded rows hold blue first, while libjpeg is given red first: for c = 0 the
            // byte read is x * 3 + 2.
            for (int c = 0; c < 3; ++c)
                aRgb[(std::size_t{y} * nWidth + x) * 3 + c] = pRow[x * 3 + 2 - c];
        }
    }
    auto pJob = std::make_unique<ManyScanJob>();
    pJob->pRgb = &aRgb;
    // The DC of all three components at full precision, then each AC coefficient alone: the
    // first pass down to bit nPasses - 1, each further pass one bit lower.
    pJob->aScans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c) {
        // Component 0 is the luma. The clamp keeps a pass count outside 1 to 3 from producing a
        // script with no AC scans or too many.
        const int nPasses = std::clamp(c == 0 ? nLumaPasses : nChromaPasses, 1, 3);
        for (int k = 1; k < 64; ++k) {
            for (int p = 0; p < nPasses; ++p) {
                const int nLow = nPasses - 1 - p;
                // The last two numbers are the previous and the current low bit; a previous bit of
                // 0 marks a first pass. Three passes give (0, 2), (2, 1), (1, 0), ending at full
                // precision. A progressive AC scan may hold one component only, hence the loop
                // over c.
                pJob->aScans.push_back(
                    jpeg_scan_info{1, {c, 0, 0, 0}, k, k, p == 0 ? 0 : nLow + 1, nLow});
            }
        }
    }
    std::vector<std::uint8_t> aJpeg;
    if (RunManyScanCompress(*pJob, nWidth, nHeight))
        aJpeg.assign(pJob->pOut, pJob->pOut + pJob->nOut);
    // libjpeg allocates its memory destination with malloc, so it is released with free and not
    // tjFree. A null pointer is fine here.
    std::free(pJob->pOut);
    return aJpeg;
}

std::vector<std::uint8_t> WithProfileAndExif(std::span<const std::uint8_t> jpeg,
                                             std::size_t nProfileBytes, ProfilePlace place)
{
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 breaks that period, so bytes lost
    // or chunks swapped are more likely to show in a comparison.
    std::vector<std::uint8_t> aProfile(nProfileBytes);
    for (std::size_t i = 0; i < nProfileBytes; ++i)
        aProfile[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // After the start of image and the marker that follows it (the JFIF marker).
    const std::size_t nAfterFirst = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
    // The input must have a marker with a length right after the start of image. A JFIF segment of
    // length 16 gives 4 + 16 = 20 bytes copied here.
    std::vector<std::uint8_t> aOut(jpeg.begin(), jpeg.begin() + nAfterFirst);
    const std::uint8_t aExif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    PutSegment(aOut, MARKER_APP1, aExif);
    // Past the first scan's header, the first 0xFF that a stuffed zero or a restart number does
    // not follow is the marker after its data: the next scan's header or the end of image
    // (tables the next scan needs may come first).
    std::size_t nProfileAt = aOut.size();
    if (place == ProfilePlace::AFTER_FIRST_SCAN) {
        std::size_t nFirstScan = nAfterFirst;
        // The last segment visited ends where the first scan header begins, so nFirstScan is left
        // on that marker.
        WalkSegments(jpeg, [&](std::uint8_t, std::size_t nAt, std::size_t nSize) {
            nFirstScan = nAt + nSize;
        });
        std::size_t nAt =
            nFirstScan + 2 + ((std::size_t{jpeg[nFirstScan + 2]} << 8) | jpeg[nFirstScan + 3]);
        // Inside scan data a real 0xFF byte is followed by 0, and D0 to D7 are restart markers, so
        // neither ends the search. Without a closing marker nAt stops at the last byte.
        while (nAt + 1 < jpeg.size() && !(jpeg[nAt] == 0xFF && jpeg[nAt + 1] != 0 &&
                                          (jpeg[nAt + 1] < 0xD0 || jpeg[nAt + 1] > 0xD7)))
            ++nAt;
        aOut.insert(aOut.end(), jpeg.begin() + nAfterFirst, jpeg.begin() + nAt);
        nProfileAt = nAt;
    }
    // Rounds up: 70000 bytes need two segments, of 65519 and 4481 bytes. An empty profile gives
    // none, and only the Exif segment is added.
    const std::size_t nChunks = (nProfileBytes + ICC_CHUNK_BYTES - 1) / ICC_CHUNK_BYTES;
    for (std::size_t i = 0; i < nChunks; ++i) {
        std::vector<std::uint8_t> aPayload(ICC_ID, ICC_ID + sizeof ICC_ID);
        // Segment numbers start at 1, and number and total take one byte each, so at most 255
        // segments can be described.
        aPayload.push_back(static_cast<std::uint8_t>(i + 1));
        aPayload.push_back(static_cast<std::uint8_t>(nChunks));
        const std::size_t nFrom = i * ICC_CHUNK_BYTES;
        const std::size_t nTo = std::min(nProfileBytes, nFrom + ICC_CHUNK_BYTES);
        aPayload.insert(aPayload.end(), aProfile.begin() + nFrom, aProfile.begin() + nTo);
        PutSegment(aOut, MARKER_APP2, aPayload);
    }
    // Resumes at the point where copying stopped: after the first marker for HEAD, or at the
    // marker that ended the first scan's data.
    aOut.insert(aOut.end(), jpeg.begin() + (place == ProfilePlace::HEAD ? nAfterFirst : nProfileAt),
                jpeg.end());
    return aOut;
}

std::vector<std::uint8_t> ProfileOf(std::span<const std::uint8_t> jpeg)
{
    std::vector<std::uint8_t> aProfile;
    WalkSegments(jpeg, [&](std::uint8_t nMarker, std::size_t nAt, std::size_t nSize) {
        // 4 bytes of marker and length, 12 of identifier and 2 of numbering make 18. Pieces are
        // joined in file order without reading their numbers, and the walk ends at the first scan,
        // so a profile placed after it is not found.
        const std::size_t nHead = 4 + sizeof ICC_ID + 2;
        if (nMarker == MARKER_APP2 && nSize >= nHead &&
            std::memcmp(&jpeg[nAt + 4], ICC_ID, sizeof ICC_ID) == 0)
            aProfile.insert(aProfile.end(), jpeg.begin() + nAt + nHead, jpeg.begin() + nAt + nSize);
    });
    return aProfile;
}

std::vector<std::uint8_t> HeadMarkers(std::span<const std::uint8_t> jpeg)
{
    std::vector<std::uint8_t> aMarkers;
    WalkSegments(jpeg, [&](std::uint8_t nMarker, std::size_t, std::size_t) {
        // Keeps the APP0 to APP15 markers and comments (FE); tables and frame headers are passed
        // over.
        if ((nMarker >= 0xE0 && nMarker <= 0xEF) || nMarker == 0xFE)
            aMarkers.push_back(nMarker);
    });
    return aMarkers;
}

bool ReadJpegCoefficients(std::span<const std::uint8_t> jpeg, JpegCoefficients& out)
{
    auto pJob = std::make_unique<CoefficientJob>();
    pJob->jpeg = jpeg;
    // Components are appended during the read, so an earlier result has to be cleared first.
    out = JpegCoefficients();
    pJob->pOut = &out;
    return RunReadCoefficients(*pJob);
}

CKitImage MakePositionImage(std::uint32_t nWidth, std::uint32_t nHeight)
{
    // Pixel (3, 5) gets 0x030500: red 3, green 5, blue 0.
    return MakeImage(nWidth, nHeight, 24,
                     [](std::uint32_t x, std::uint32_t y) { return (x << 16) | (y << 8); });
}

::testing::AssertionResult CoefficientsMoved(const JpegCoefficients& source,
                                             const JpegCoefficients& result,
                                             const CKitImage& positions)
{
    if (result.width != positions.ImageWidth() || result.height != positions.ImageHeight())
        return ::testing::AssertionFailure()
               << "result is " << result.width << "x" << result.height << ", expected "
               << positions.ImageWidth() << "x" << positions.ImageHeight();
    if (result.components.size() != source.components.size())
        return ::testing::AssertionFailure() << "component count differs";

    // The quarter turns clockwise that took the source to the result, from where the result's
    // second column (or, for a single column, its second row) came from.
    const Position p0 = PositionAt(positions, 0, 0);
    const bool bByColumn = positions.ImageWidth() > 1;
    const Position p1 = bByColumn ? PositionAt(positions, 1, 0) : PositionAt(positions, 0, 1);
    const int dx = p1.x - p0.x, dy = p1.y - p0.y;
    int nTurns = 0;
    // A step to the right in the result is a step in the source: dx = 1 means unturned, dy = -1
    // one clockwise turn, dx = -1 two, and dy = 1 three. Crops shift both positions alike and
    // leave the difference as it is.
    if (bByColumn)
        nTurns = dx == 1 ? 0 : dy == -1 ? 1 : dx == -1 ? 2 : 3;
    else
        nTurns = dy == 1 ? 0 : dx == 1 ? 1 : dy == -1 ? 2 : 3;
    const bool bSideways = nTurns % 2 != 0;

    int nMaxH = 1, nMaxV = 1;
    for (const auto& comp : source.components) {
        nMaxH = std::max(nMaxH, comp.h);
        nMaxV = std::max(nMaxV, comp.v);
    }
    for (std::size_t c = 0; c < source.components.size(); ++c) {
        const JpegCoefficients::Component& src = source.components[c];
        const JpegCoefficients::Component& dst = result.components[c];
        // An odd number of turns swaps the factors, so a 2x1 component must become 1x2. A lone
        // component's factors have no effect on its layout and are not compared.
        if (source.components.size() > 1 &&
            (dst.h != (bSideways ? src.v : src.h) || dst.v != (bSideways ? src.h : src.v)))
            return ::testing::AssertionFailure()
                   << "component " << c << " sampled " << dst.h << "x" << dst.v << " from " << src.h
                   << "x" << src.v << " after " << nTurns << " turns";
        for (int r = 0; r < 8; ++r) {
            for (int k = 0; k < 8; ++k) {
                // The steps follow their coefficients, so a sideways turn transposes the table. A
                // half turn only changes signs and leaves it alone.
                if (dst.quant[r * 8 + k] !=
                    (bSideways ? src.quant[k * 8 + r] : src.quant[r * 8 + k]))
                    return ::testing::AssertionFailure()
                           << "component " << c << ": quantisation table not moved";
            }
        }
        // Pixels a sample spans, across and down; a single component has no subsampling.
        const bool bSingle = source.components.size() == 1;
        // For 4:2:0 chroma this is 2 / 1 = 2 each way, so one block covers 16 x 16 pixels.
        const std::uint32_t nSrcX = bSingle ? 1 : nMaxH / src.h,
                            nSrcY = bSingle ? 1 : nMaxV / src.v;
        const std::uint32_t nDstX = bSideways ? nSrcY : nSrcX, nDstY = bSideways ? nSrcX : nSrcY;
        for (std::uint32_t by = 0; by < dst.heightInBlocks; ++by) {
            for (std::uint32_t bx = 0; bx < dst.widthInBlocks; ++bx) {
                // The block's first pixel lies in the image and in the source block it came from.
                const Position from = PositionAt(positions, bx * 8 * nDstX, by * 8 * nDstY);
                // For that chroma, result block 1 starts at pixel 16. If this pixel came from
                // source column 40, the source block is 40 / 16 = 2.
                const std::uint32_t sx = static_cast<std::uint32_t>(from.x) / (8 * nSrcX);
                const std::uint32_t sy = static_cast<std::uint32_t>(from.y) / (8 * nSrcY);
                if (sx >= src.widthInBlocks || sy >= src.heightInBlocks)
                    return ::testing::AssertionFailure() << "block outside the source";
                std::array<std::int16_t, 64> expected = src.blocks[sy * src.widthInBlocks + sx];
                // Repeating the single turn covers half and three-quarter turns too. The match
                // must be exact, so a file that was decoded and quantised again would normally
                // fail.
                for (int i = 0; i < nTurns; ++i)
                    expected = TurnedRight(expected);
                if (dst.blocks[by * dst.widthInBlocks + bx] != expected)
                    return ::testing::AssertionFailure()
                           << "component " << c << " block (" << bx << ", " << by
                           << ") is not source block (" << sx << ", " << sy << ") turned " << nTurns
                           << " times";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace vexmoor::test
