// JPEG crops and turns on the compressed blocks, through libjpeg-turbo: libjpeg reads the
// header, TurboJPEG's tjTransform moves the blocks. Our own code only plans which transform to
// ask for and writes the leading markers; it never touches a coefficient.

#include "imaging/JpegTransform.h"

#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/JpegScans.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace
{

constexpr std::uint8_t MARKER_TEM = 0x01;
constexpr std::uint8_t MARKER_SOF0 = 0xC0;
constexpr std::uint8_t MARKER_SOF15 = 0xCF;
constexpr std::uint8_t MARKER_DHT = 0xC4;
constexpr std::uint8_t MARKER_JPG = 0xC8;
constexpr std::uint8_t MARKER_DAC = 0xCC;
constexpr std::uint8_t MARKER_RST0 = 0xD0;
constexpr std::uint8_t MARKER_RST7 = 0xD7;
constexpr std::uint8_t MARKER_SOI = 0xD8;
constexpr std::uint8_t MARKER_EOI = 0xD9;
constexpr std::uint8_t MARKER_SOS = 0xDA;
constexpr std::uint8_t MARKER_APP0 = 0xE0;
constexpr std::uint8_t MARKER_APP2 = 0xE2;
constexpr std::uint8_t MARKER_APP15 = 0xEF;
constexpr std::uint8_t MARKER_COM = 0xFE;
constexpr std::uint8_t JFIF_UNIT_INCH = 1;
constexpr std::int32_t KIT_DEFAULT_DPI = 96;
// The identifier an ICC profile's APP2 segments begin with, its NUL included.
constexpr char ICC_IDENTIFIER[] = "ICC_PROFILE";
constexpr std::size_t ICC_IDENTIFIER_BYTES = sizeof ICC_IDENTIFIER;
// Bytes one coefficient block takes in the library's memory.
constexpr std::uint64_t BYTES_PER_BLOCK = 64 * sizeof(JCOEF);

// ---- Reading the header -----------------------------------------------------------------

struct HeaderErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void OnHeaderError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<HeaderErrorManager*>(cinfo->err)->jump, 1);
}

void OnHeaderMessage(j_common_ptr, int) {}

struct HeaderJob {
    jpeg_decompress_struct cinfo;
    HeaderErrorManager err;
    std::span<const std::uint8_t> bytes;
    JpegLayout layout;
};

// Sampling factors the transformer classifies (4:4:4, 4:2:2, 4:2:0, 4:4:0, 4:1:1): the luma's
// factors with both chroma components at 1 x 1.
bool IsKnownSampling(const jpeg_decompress_struct& cinfo)
{
    const jpeg_component_info* pComp = cinfo.comp_info;
    if (pComp[1].h_samp_factor != 1 || pComp[1].v_samp_factor != 1 || pComp[2].h_samp_factor != 1 ||
        pComp[2].v_samp_factor != 1)
        return false;
    const int h = pComp[0].h_samp_factor, v = pComp[0].v_samp_factor;
    return (v == 1 && (h == 1 || h == 2 || h == 4)) || (v == 2 && (h == 1 || h == 2));
}

// Fills job.layout from the header; false for a file libjpeg refuses.
bool RunReadHeader(HeaderJob& job)
{
    jpeg_decompress_struct& cinfo = job.cinfo;
    cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = &OnHeaderError;
    job.err.pub.emit_message = &OnHeaderMessage;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
    jpeg_read_header(&cinfo, TRUE);

    JpegLayout& layout = job.layout;
    layout.width = cinfo.image_width;
    layout.height = cinfo.image_height;
    layout.components = cinfo.num_components;
    layout.progressive = cinfo.progressive_mode != 0;
    // A single component is coded block by block, whatever its sampling factors say.
    const bool bSingle = cinfo.num_components == 1;
    layout.imcuWidth = bSingle ? DCTSIZE : DCTSIZE * cinfo.max_h_samp_factor;
    layout.imcuHeight = bSingle ? DCTSIZE : DCTSIZE * cinfo.max_v_samp_factor;
    layout.movable = cinfo.data_precision == 8 &&
                     ((bSingle && cinfo.jpeg_color_space == JCS_GRAYSCALE) ||
                      (cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr &&
                       IsKnownSampling(cinfo)));
    if (cinfo.data_precision != 8)
        layout.whyNotMovable = "the file's samples are not 8-bit";
    else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        layout.whyNotMovable = "the file's colours are CMYK, not YCbCr or grey";
    else if (cinfo.jpeg_color_space == JCS_RGB)
        layout.whyNotMovable = "the file's colours are RGB, not YCbCr or grey";
    else if (!layout.movable && cinfo.jpeg_color_space == JCS_YCbCr)
        layout.whyNotMovable = "the file's chroma sampling is not one whose blocks can be moved";
    else if (!layout.movable)
        layout.whyNotMovable = "the file's colour space is not YCbCr or grey";
    // The resolution as the kit's decoder takes it: inches and centimetres only.
    layout.dpiX = layout.dpiY = KIT_DEFAULT_DPI;
    if (cinfo.saw_JFIF_marker)
        JfifDensityToDpi(cinfo.density_unit, cinfo.X_density, cinfo.Y_density, layout.dpiX,
                         layout.dpiY);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The library's memory for the whole file's coefficients: every iMCU's blocks.
std::uint64_t CoefficientBytes(const JpegLayout& layout)
{
    const std::uint64_t nImcus =
        std::uint64_t{(layout.width + layout.imcuWidth - 1) / layout.imcuWidth} *
        ((layout.height + layout.imcuHeight - 1) / layout.imcuHeight);
    // Luma fills the iMCU; each chroma component adds one block.
    const std::uint64_t nBlocks =
        std::uint64_t{layout.imcuWidth / DCTSIZE} * (layout.imcuHeight / DCTSIZE) +
        static_cast<std::uint64_t>(std::max(0, layout.components - 1));
    return nImcus * nBlocks * BYTES_PER_BLOCK;
}

// ---- Markers ------------------------------------------------------------------------------

std::uint32_t BigEndian16(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}

// Walks the marker segments before the first scan. Calls visit(marker, start, size) with each
// segment's whole bytes (marker and length included) until visit returns false, the scan
// begins or the bytes stop making sense. Returns the offset where the walk stopped.
template <typename Visit> std::size_t WalkMarkers(std::span<const std::uint8_t> bytes, Visit visit)
{
    std::size_t nPos = 2; // after the start of image
    while (nPos + 1 < bytes.size() && bytes[nPos] == 0xFF) {
        std::size_t nMarkerAt = nPos;
        while (nMarkerAt + 1 < bytes.size() && bytes[nMarkerAt + 1] == 0xFF)
            ++nMarkerAt; // fill bytes
        if (nMarkerAt + 1 >= bytes.size())
            break;
        const std::uint8_t nMarker = bytes[nMarkerAt + 1];
        if (nMarker == MARKER_SOS || nMarker == MARKER_EOI || nMarker == 0)
            break;
        if (nMarkerAt + 3 >= bytes.size())
            break;
        const std::size_t nSize = 2 + BigEndian16(&bytes[nMarkerAt + 2]);
        if (nSize < 4 || nSize > bytes.size() - nMarkerAt)
            break;
        if (!visit(nMarker, nMarkerAt, nSize))
            return nMarkerAt;
        nPos = nMarkerAt + nSize;
    }
    return nPos;
}

bool IsJpeg(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == MARKER_SOI;
}

// Where a walk over a whole file stopped.
enum class WalkEnd {
    END_MARKER,       // at the end-of-image marker
    BYTES_IN_DATA,    // the bytes ran out in coded data (or the junk between segments)
    BYTES_IN_SEGMENT, // the bytes ran out in a segment, or a segment's length makes no sense
    STOPPED,          // visit said so
};

// Walks every marker segment of the file, the scans' coded data between them skipped as the
// library skips it: a byte 0xFF ends the data unless a stuffed zero, a restart marker or fill
// follows it. Calls visit(marker, start, size) with each segment's whole bytes (marker and
// length included) until visit returns false.
template <typename Visit> WalkEnd WalkFileSegments(std::span<const std::uint8_t> bytes, Visit visit)
{
    std::size_t nPos = 2; // after the start of image
    while (nPos < bytes.size()) {
        const void* pFF = std::memchr(&bytes[nPos], 0xFF, bytes.size() - nPos);
        if (!pFF)
            return WalkEnd::BYTES_IN_DATA;
        std::size_t nMarkerAt =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(pFF) - bytes.data());
        while (nMarkerAt + 1 < bytes.size() && bytes[nMarkerAt + 1] == 0xFF)
            ++nMarkerAt; // fill bytes
        if (nMarkerAt + 1 >= bytes.size())
            return WalkEnd::BYTES_IN_DATA;
        const std::uint8_t nMarker = bytes[nMarkerAt + 1];
        if (nMarker == 0 || nMarker == MARKER_TEM ||
            (nMarker >= MARKER_RST0 && nMarker <= MARKER_RST7)) {
            nPos = nMarkerAt + 2; // coded data, or a marker without a segment
            continue;
        }
        if (nMarker == MARKER_EOI)
            return WalkEnd::END_MARKER;
        if (nMarkerAt + 3 >= bytes.size())
            return WalkEnd::BYTES_IN_SEGMENT;
        const std::size_t nSize = 2 + BigEndian16(&bytes[nMarkerAt + 2]);
        if (nMarker == MARKER_SOI || nSize < 4 || nSize > bytes.size() - nMarkerAt)
            return WalkEnd::BYTES_IN_SEGMENT;
        if (!visit(nMarker, nMarkerAt, nSize))
            return WalkEnd::STOPPED;
        nPos = nMarkerAt + nSize;
    }
    return WalkEnd::BYTES_IN_DATA;
}

// What a file's segments say of its scans, read without the library: what they cost a decode,
// and whether the file holds all of them.
struct ScanSurvey {
    bool bRefused = false; // too many scans, or too much work for the picture: szText says which
    WalkEnd end = WalkEnd::BYTES_IN_DATA;
    // The scans code every coefficient of every component down to its last bit.
    bool bComplete = false;
    char szText[256] = {};
};

// The components of a frame header, as far as the survey needs them.
struct FrameComponents {
    int nCount = 0;
    std::uint8_t aId[MAX_COMPONENTS] = {};
    std::uint64_t aBlocks[MAX_COMPONENTS] = {};
    // The lowest bit each coefficient of each component has been coded down to; 0xFF: none yet.
    std::uint8_t aLowBit[MAX_COMPONENTS][DCTSIZE2] = {};
};

// Reads a frame header's components into frame: each one's blocks as the library counts them
// (its share of the image in whole blocks). A header that makes no sense leaves frame alone.
void ReadFrameComponents(std::span<const std::uint8_t> segment, FrameComponents& frame)
{
    if (segment.size() < 10)
        return;
    const std::uint32_t nHeight = BigEndian16(&segment[5]);
    const std::uint32_t nWidth = BigEndian16(&segment[7]);
    const int nCount = segment[9];
    if (nCount < 1 || nCount > MAX_COMPONENTS || segment.size() < 10 + 3 * std::size_t(nCount))
        return;
    int nMaxH = 1, nMaxV = 1;
    for (int i = 0; i < nCount; ++i) {
        nMaxH = std::max(nMaxH, segment[11 + 3 * i] >> 4);
        nMaxV = std::max(nMaxV, segment[11 + 3 * i] & 15);
    }
    frame.nCount = nCount;
    for (int i = 0; i < nCount; ++i) {
        const std::uint64_t h = segment[11 + 3 * i] >> 4, v = segment[11 + 3 * i] & 15;
        const std::uint64_t nUnitX = std::uint64_t{DCTSIZE} * nMaxH;
        const std::uint64_t nUnitY = std::uint64_t{DCTSIZE} * nMaxV;
        frame.aId[i] = segment[10 + 3 * i];
        frame.aBlocks[i] =
            ((nWidth * h + nUnitX - 1) / nUnitX) * ((nHeight * v + nUnitY - 1) / nUnitY);
        std::memset(frame.aLowBit[i], 0xFF, sizeof frame.aLowBit[i]);
    }
}

// Charges each scan of the file in bytes the work a decode of it does, by the decoder's own
// rule and allowance, and notes how the file ends. Stops at the first scan past the allowance.
void SurveyScans(std::span<const std::uint8_t> bytes, const JpegLayout& layout, ScanSurvey& survey)
{
    // The picture a decode makes: one byte a pixel for grey, three for colour.
    const std::uint64_t nPictureBytes =
        std::uint64_t{layout.width} * layout.height * (layout.components == 1 ? 1 : 3);
    const std::uint64_t nWorkAllowed = KitDecodeBudgetFor(nPictureBytes).work;
    auto pFrame = std::make_unique<FrameComponents>();
    FrameComponents& frame = *pFrame;
    int nScans = 0;
    std::uint64_t nWork = 0;
    survey.end =
        WalkFileSegments(bytes, [&](std::uint8_t nMarker, std::size_t nAt, std::size_t nSize) {
            const std::span<const std::uint8_t> segment = bytes.subspan(nAt, nSize);
            const bool bFrame = nMarker >= MARKER_SOF0 && nMarker <= MARKER_SOF15 &&
                                nMarker != MARKER_DHT && nMarker != MARKER_JPG &&
                                nMarker != MARKER_DAC;
            if (bFrame && frame.nCount == 0) {
                ReadFrameComponents(segment, frame);
                return true;
            }
            if (nMarker != MARKER_SOS)
                return true;
            // Ns, then Ns pairs of component and tables, then Ss, Se and Ah:Al.
            const int nInScan = nSize > 4 ? segment[4] : 0;
            if (nSize < 8 + 2 * std::size_t(nInScan))
                return true;
            const std::size_t nBand = 5 + 2 * std::size_t(nInScan);
            const int nSs = segment[nBand], nSe = std::min<int>(segment[nBand + 1], DCTSIZE2 - 1);
            const int nLowBit = segment[nBand + 2] & 15;
            std::uint64_t nBlocks = 0;
            for (int i = 0; i < nInScan; ++i) {
                for (int c = 0; c < frame.nCount; ++c) {
                    if (frame.aId[c] != segment[5 + 2 * i])
                        continue;
                    nBlocks += frame.aBlocks[c];
                    for (int k = nSs; k <= nSe; ++k)
                        frame.aLowBit[c][k] = static_cast<std::uint8_t>(nLowBit);
                    break;
                }
            }
            ++nScans;
            if (!ChargeJpegScan(nScans, JpegScanWork(nBlocks, nSs, nSe), nWork, nWorkAllowed,
                                layout.width, layout.height, survey.szText, sizeof survey.szText)) {
                survey.bRefused = true;
                return false;
            }
            return true;
        });
    survey.bComplete = frame.nCount > 0;
    for (int c = 0; c < frame.nCount; ++c) {
        for (int k = 0; k < DCTSIZE2; ++k)
            survey.bComplete = survey.bComplete && frame.aLowBit[c][k] == 0;
    }
}

// The APP2 segments of the ICC profile in bytes, whole and in file order.
std::vector<std::uint8_t> ProfileSegments(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> aSegments;
    if (!IsJpeg(bytes))
        return aSegments;
    // Anywhere in the file: a writer may put the profile between the scans, or after them.
    WalkFileSegments(bytes, [&](std::uint8_t nMarker, std::size_t nAt, std::size_t nSize) {
        if (nMarker == MARKER_APP2 && nSize >= 4 + ICC_IDENTIFIER_BYTES &&
            std::memcmp(&bytes[nAt + 4], ICC_IDENTIFIER, ICC_IDENTIFIER_BYTES) == 0)
            aSegments.insert(aSegments.end(), bytes.begin() + nAt, bytes.begin() + nAt + nSize);
        return true;
    });
    return aSegments;
}

// The JPEG in jpeg with the application and comment markers at its head replaced by the ones
// every JPEG this program writes carries: JFIF with the resolution (square pixels without one,
// as the encoder writes), then the profile segments. False when jpeg is no JPEG.
bool WithHeadMarkers(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> profile,
                     std::int32_t nDpiX, std::int32_t nDpiY, std::vector<std::uint8_t>& out)
{
    if (!IsJpeg(jpeg))
        return false;
    const std::size_t nRest = WalkMarkers(jpeg, [](std::uint8_t nMarker, std::size_t, std::size_t) {
        return (nMarker >= MARKER_APP0 && nMarker <= MARKER_APP15) || nMarker == MARKER_COM;
    });
    const bool bDpi = nDpiX > 0 && nDpiY > 0;
    const auto density = [bDpi](std::int32_t n) {
        return static_cast<std::uint16_t>(bDpi ? std::min<std::int32_t>(n, 65535) : 1);
    };
    const std::uint16_t nX = density(nDpiX), nY = density(nDpiY);
    // Start of image, then JFIF 1.01 (length 16) with the unit and the densities, no thumbnail.
    const std::uint8_t aJfifHead[] = {0xFF, MARKER_SOI, 0xFF, MARKER_APP0, 0, 16, 'J',
                                      'F',  'I',        'F',  0,           1, 1};
    const std::uint8_t nUnit = bDpi ? JFIF_UNIT_INCH : 0;
    const std::uint8_t aJfifTail[] = {nUnit,
                                      static_cast<std::uint8_t>(nX >> 8),
                                      static_cast<std::uint8_t>(nX),
                                      static_cast<std::uint8_t>(nY >> 8),
                                      static_cast<std::uint8_t>(nY),
                                      0,
                                      0};
    std::vector<std::uint8_t> aOut;
    aOut.reserve(sizeof aJfifHead + sizeof aJfifTail + profile.size() + jpeg.size() - nRest);
    aOut.insert(aOut.end(), std::begin(aJfifHead), std::end(aJfifHead));
    aOut.insert(aOut.end(), std::begin(aJfifTail), std::end(aJfifTail));
    aOut.insert(aOut.end(), profile.begin(), profile.end());
    aOut.insert(aOut.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(nRest), jpeg.end());
    out.swap(aOut);
    return true;
}

// ---- The transformer ----------------------------------------------------------------------

struct TjCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

struct TjBufferFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferFree>;

// One tjTransform call: op on source, cut to the region when bCrop, into a buffer of about
// nExpectedBytes (the transformer grows it when the result needs more). Any warning (a damaged
// file) counts as failure, since the result would not be the file's blocks: false then, with
// the transformer's text in strError.
bool RunTransform(std::span<const std::uint8_t> source, int nOp, bool bCrop, const tjregion& region,
                  bool bProgressive, std::uint64_t nExpectedBytes, TjBuffer& pOut,
                  unsigned long& nOutBytes, std::string& strError)
{
    // A handle of its own: the transformer's output manager remembers the last buffer it
    // allocated, and would free it when a later call outgrows a buffer given to it.
    TjHandle pHandle(tjInitTransform());
    if (!pHandle) {
        strError = std::string("the transformer cannot start: ") + tjGetErrorStr2(nullptr);
        return false;
    }
    tjtransform transform{};
    transform.op = nOp;
    transform.options = TJXOPT_COPYNONE | (bProgressive ? TJXOPT_PROGRESSIVE : 0);
    if (bCrop) {
        transform.options |= TJXOPT_CROP;
        transform.r = region;
    }
    const int nGiven = static_cast<int>(std::min<std::uint64_t>(nExpectedBytes, INT_MAX));
    TjBuffer pGiven(tjAlloc(nGiven));
    unsigned char* pBuffer = pGiven.get();
    nOutBytes = pBuffer ? static_cast<unsigned long>(nGiven) : 0;
    const int nResult =
        tjTransform(pHandle.get(), source.data(), static_cast<unsigned long>(source.size()), 1,
                    &pBuffer, &nOutBytes, &transform, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    // A buffer the transformer made for itself is the result's; the one given it goes.
    if (pBuffer == pGiven.get())
        pOut = std::move(pGiven);
    else
        pOut.reset(pBuffer);
    if (nResult != 0 || !pOut) {
        strError = tjGetErrorStr2(pHandle.get());
        return false;
    }
    return true;
}

// The bytes a JPEG of nWidth x nHeight cut from source may take: its share of the source's
// bytes, with room to spare for a part that codes worse than the average.
std::uint64_t ExpectedBytes(std::span<const std::uint8_t> source, const JpegLayout& layout,
                            std::uint64_t nWidth, std::uint64_t nHeight)
{
    const std::uint64_t nArea =
        std::max<std::uint64_t>(1, std::uint64_t{layout.width} * layout.height);
    return source.size() * nWidth * nHeight / nArea * 5 / 4 + (64 << 10);
}

int TransformOp(int nTurns)
{
    switch (nTurns) {
    case 1:
        return TJXOP_ROT90;
    case 2:
        return TJXOP_ROT180;
    case 3:
        return TJXOP_ROT270;
    default:
        return TJXOP_NONE;
    }
}

} // namespace

bool ReadJpegLayout(std::span<const std::uint8_t> bytes, JpegLayout& layout)
{
    if (!IsJpeg(bytes))
        return false;
    auto pJob = std::make_unique<HeaderJob>();
    pJob->bytes = bytes;
    if (!RunReadHeader(*pJob))
        return false;
    layout = pJob->layout;
    return true;
}

CJpegGeometry::CJpegGeometry(const JpegLayout& layout)
    : m_nFileWidth(layout.width), m_nFileHeight(layout.height), m_nWidth(layout.width),
      m_nHeight(layout.height)
{
}

bool CJpegGeometry::CropTo(std::int64_t nLeft, std::int64_t nTop, std::int64_t nRight,
                           std::int64_t nBottom)
{
    if (!KitCropArea(m_nWidth, m_nHeight, nLeft, nTop, nRight, nBottom))
        return false;
    m_nX += static_cast<std::uint32_t>(nLeft);
    m_nY += static_cast<std::uint32_t>(nTop);
    m_nWidth = static_cast<std::uint32_t>(nRight - nLeft);
    m_nHeight = static_cast<std::uint32_t>(nBottom - nTop);
    return true;
}

void CJpegGeometry::TurnRight()
{
    // A point (x, y) of the turned image of height H goes to (H - 1 - y, x).
    const std::uint32_t nTurnedHeight = m_nTurns % 2 ? m_nFileWidth : m_nFileHeight;
    const std::uint32_t nX = nTurnedHeight - m_nY - m_nHeight;
    m_nY = m_nX;
    m_nX = nX;
    std::swap(m_nWidth, m_nHeight);
    m_nTurns = (m_nTurns + 1) % 4;
}

void CJpegGeometry::TurnLeft()
{
    // A point (x, y) of the turned image of width W goes to (y, W - 1 - x).
    const std::uint32_t nTurnedWidth = m_nTurns % 2 ? m_nFileHeight : m_nFileWidth;
    const std::uint32_t nY = nTurnedWidth - m_nX - m_nWidth;
    m_nX = m_nY;
    m_nY = nY;
    std::swap(m_nWidth, m_nHeight);
    m_nTurns = (m_nTurns + 3) % 4;
}

void CJpegGeometry::SkippedPart(const JpegLayout& layout, std::uint32_t& nSkipX,
                                std::uint32_t& nSkipY) const
{
    // A turn brings the file's ragged right or bottom edge (a part iMCU) to the left or top.
    const std::uint32_t nRaggedX = layout.width % layout.imcuWidth;
    const std::uint32_t nRaggedY = layout.height % layout.imcuHeight;
    nSkipX = m_nTurns == 1 ? nRaggedY : m_nTurns == 2 ? nRaggedX : 0;
    nSkipY = m_nTurns == 3 ? nRaggedX : m_nTurns == 2 ? nRaggedY : 0;
}

void CJpegGeometry::TransformerOffset(const JpegLayout& layout, std::uint32_t& x,
                                      std::uint32_t& y) const
{
    std::uint32_t nSkipX = 0, nSkipY = 0;
    SkippedPart(layout, nSkipX, nSkipY);
    x = m_nX - std::min(m_nX, nSkipX);
    y = m_nY - std::min(m_nY, nSkipY);
}

bool CJpegGeometry::IsExact(const JpegLayout& layout, std::string* pWhy) const
{
    const auto why = [pWhy](const char* szText) {
        if (pWhy)
            *pWhy = szText;
        return false;
    };
    if (!layout.movable)
        return why(layout.whyNotMovable ? layout.whyNotMovable
                                        : "the file's blocks are not of a kind that can be moved");
    if (layout.width != m_nFileWidth || layout.height != m_nFileHeight || layout.imcuWidth == 0 ||
        layout.imcuHeight == 0)
        return why("the image is no longer the file's picture");
    // A window that starts in the part the transformer leaves out has no whole first iMCU.
    std::uint32_t nSkipX = 0, nSkipY = 0;
    SkippedPart(layout, nSkipX, nSkipY);
    // Turned sideways, the iMCU's sides swap.
    const bool bSideways = m_nTurns % 2 != 0;
    const std::uint32_t nUnitX = bSideways ? layout.imcuHeight : layout.imcuWidth;
    const std::uint32_t nUnitY = bSideways ? layout.imcuWidth : layout.imcuHeight;
    // bFileWidth: the side of the file whose ragged end a turn brings to this edge.
    const auto edgeWhy = [&](const char* szEdge, std::uint32_t nAt, std::uint32_t nSkip,
                             std::uint32_t nUnit, bool bFileWidth) {
        if (nAt >= nSkip && (nAt - nSkip) % nUnit == 0)
            return true;
        if (!pWhy)
            return false;
        char szText[192];
        if (nAt < nSkip)
            std::snprintf(szText, sizeof szText,
                          "the turn brings a part block to the %s edge (the file's %s, %u, is not "
                          "a multiple of %u)",
                          szEdge, bFileWidth ? "width" : "height",
                          bFileWidth ? m_nFileWidth : m_nFileHeight, nUnit);
        else if (nSkip == 0)
            std::snprintf(szText, sizeof szText, "the crop's %s edge is not on the %u-pixel grid",
                          szEdge, nUnit);
        else
            std::snprintf(szText, sizeof szText,
                          "the crop's %s edge is not on the %u-pixel grid (the turn moves it %u "
                          "pixels in)",
                          szEdge, nUnit, nSkip);
        *pWhy = szText;
        return false;
    };
    return edgeWhy("left", m_nX, nSkipX, nUnitX, m_nTurns == 2) &&
           edgeWhy("top", m_nY, nSkipY, nUnitY, m_nTurns == 3);
}

JpegMove TransformJpeg(std::span<const std::uint8_t> source, const JpegLayout& layout,
                       const CJpegGeometry& geometry, std::int32_t nDpiX, std::int32_t nDpiY,
                       std::vector<std::uint8_t>& out, std::string& strNote, const CKitImage& image)
{
    strNote.clear();
    if (!geometry.IsExact(layout, &strNote))
        return JpegMove::NOT_MOVED;
    // The transformer holds the file's coefficients and the result's; both come out of the
    // budget a decode of the file may spend.
    if (2 * CoefficientBytes(layout) > KitDecodeBudgetNow().libraryBytes) {
        strNote = "moving the blocks needs more than the memory limit allows";
        return JpegMove::NOT_MOVED;
    }
    // The transformer reads every scan as a decode does: its work is charged the same way, all
    // of it before the first coefficient is read.
    ScanSurvey survey;
    SurveyScans(source, layout, survey);
    if (survey.bRefused) {
        image.Fail("%s", survey.szText);
        return JpegMove::REFUSED;
    }
    // A file that stops in the coded data of its last scan, with every scan there, may lack no
    // more than its end marker: moved with the marker put back, the transformer tells whether
    // the last scan's blocks are whole (it warns of any it has to make up).
    std::vector<std::uint8_t> aMended;
    const bool bEndMissing = survey.end != WalkEnd::END_MARKER;
    if (bEndMissing) {
        if (survey.end != WalkEnd::BYTES_IN_DATA || !survey.bComplete) {
            strNote = TEXT_JPEG_DATA_ENDS_EARLY;
            return JpegMove::NOT_MOVED;
        }
        aMended.reserve(source.size() + 2);
        aMended.assign(source.begin(), source.end());
        aMended.push_back(0xFF);
        aMended.push_back(MARKER_EOI);
        source = aMended;
    }
    // What the transformer's warning means for this file.
    std::string strError;
    const auto notMoved = [&]() {
        strNote = bEndMissing ? std::string(TEXT_JPEG_DATA_ENDS_EARLY)
                              : "the file's blocks cannot be moved: " + strError;
        return JpegMove::NOT_MOVED;
    };

    std::uint32_t x = 0, y = 0;
    geometry.TransformerOffset(layout, x, y);
    const std::uint64_t nExpected =
        ExpectedBytes(source, layout, geometry.Width(), geometry.Height());
    const int nTurns = geometry.Turns();
    const bool bSideways = nTurns % 2 != 0;
    const bool bWhole = nTurns == 0 && x == 0 && y == 0 && geometry.Width() == layout.width &&
                        geometry.Height() == layout.height;
    TjBuffer pOut;
    unsigned long nOutBytes = 0;
    // The transformer checks a crop's corner against the unturned iMCU, though the turned one
    // is what counts. Turned sideways, a 4:2:2 or 4:4:0 file's corner can be on the turned grid
    // and off the unturned one: then the file is first cut (unturned) to the window's blocks,
    // with its far edges where the window's are, and that cut is turned.
    if (!bSideways || (x % layout.imcuWidth == 0 && y % layout.imcuHeight == 0)) {
        const tjregion region{static_cast<int>(x), static_cast<int>(y),
                              static_cast<int>(geometry.Width()),
                              static_cast<int>(geometry.Height())};
        if (!RunTransform(source, TransformOp(nTurns), !bWhole, region, layout.progressive,
                          nExpected, pOut, nOutBytes, strError))
            return notMoved();
    } else {
        // The window in the unturned file (a turn right brings the file's bottom to the left,
        // a turn left its right side to the top; x and y count from the last whole iMCU
        // there). The cut reaches out to the grid on the two sides the turn sends right and
        // bottom; its other two sides are the window's, on the grid, so the turned cut starts
        // exactly at the window.
        const std::uint32_t nW = geometry.Height(), nH = geometry.Width(); // unturned sides
        std::uint32_t nLeft = 0, nTop = 0;
        if (nTurns == 1) {
            nLeft = y;
            nTop = layout.height - (layout.height % layout.imcuHeight) - x - nH;
        } else {
            nLeft = layout.width - (layout.width % layout.imcuWidth) - y - nW;
            nTop = x;
        }
        const std::uint32_t nCutLeft = nLeft - nLeft % layout.imcuWidth;
        const std::uint32_t nCutTop = nTop - nTop % layout.imcuHeight;
        const tjregion cut{static_cast<int>(nCutLeft), static_cast<int>(nCutTop),
                           static_cast<int>(nLeft + nW - nCutLeft),
                           static_cast<int>(nTop + nH - nCutTop)};
        TjBuffer pCut;
        unsigned long nCutBytes = 0;
        if (!RunTransform(source, TJXOP_NONE, true, cut, false,
                          ExpectedBytes(source, layout, cut.w, cut.h), pCut, nCutBytes, strError))
            return notMoved();
        const tjregion window{0, 0, static_cast<int>(geometry.Width()),
                              static_cast<int>(geometry.Height())};
        if (!RunTransform(std::span<const std::uint8_t>(pCut.get(), nCutBytes), TransformOp(nTurns),
                          true, window, layout.progressive, nExpected, pOut, nOutBytes, strError))
            return notMoved();
    }

    if (!WithHeadMarkers(std::span<const std::uint8_t>(pOut.get(), nOutBytes),
                         ProfileSegments(source), nDpiX, nDpiY, out)) {
        strNote = "the transformer gave no JPEG";
        return JpegMove::NOT_MOVED;
    }
    if (bEndMissing)
        strNote = TEXT_JPEG_NO_END_MARKER;
    return JpegMove::MOVED;
}

bool WithJpegProfile(std::span<const std::uint8_t> jpeg,
                     std::span<const std::uint8_t> profileSource, std::int32_t nDpiX,
                     std::int32_t nDpiY, std::vector<std::uint8_t>& out)
{
    return WithHeadMarkers(jpeg, ProfileSegments(profileSource), nDpiX, nDpiY, out);
}
