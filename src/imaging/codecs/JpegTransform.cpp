// JPEG crops and turns on the compressed blocks, through libjpeg-turbo: libjpeg reads the
// header, TurboJPEG's tjTransform moves the blocks. Our own code only plans which transform to
// ask for and writes the leading markers; it never touches a coefficient.

#include "imaging/JpegTransform.h"

#include "imaging/codecs/Codecs.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace
{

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

// The APP2 segments of the ICC profile in bytes, whole and in file order.
std::vector<std::uint8_t> ProfileSegments(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> aSegments;
    if (!IsJpeg(bytes))
        return aSegments;
    WalkMarkers(bytes, [&](std::uint8_t nMarker, std::size_t nAt, std::size_t nSize) {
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
// file) counts as failure, since the result would not be the file's blocks.
bool RunTransform(std::span<const std::uint8_t> source, int nOp, bool bCrop, const tjregion& region,
                  bool bProgressive, std::uint64_t nExpectedBytes, TjBuffer& pOut,
                  unsigned long& nOutBytes, const CKitImage& image)
{
    // A handle of its own: the transformer's output manager remembers the last buffer it
    // allocated, and would free it when a later call outgrows a buffer given to it.
    TjHandle pHandle(tjInitTransform());
    if (!pHandle)
        return image.Fail("JPEG: the transformer cannot start: %s", tjGetErrorStr2(nullptr));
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
    if (nResult != 0 || !pOut)
        return image.Fail("JPEG: the blocks cannot be moved: %s", tjGetErrorStr2(pHandle.get()));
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

bool CJpegGeometry::IsExact(const JpegLayout& layout) const
{
    if (!layout.movable || layout.width != m_nFileWidth || layout.height != m_nFileHeight ||
        layout.imcuWidth == 0 || layout.imcuHeight == 0)
        return false;
    // A window that starts in the part the transformer leaves out has no whole first iMCU.
    std::uint32_t nSkipX = 0, nSkipY = 0;
    SkippedPart(layout, nSkipX, nSkipY);
    if (m_nX < nSkipX || m_nY < nSkipY)
        return false;
    // Turned sideways, the iMCU's sides swap.
    const bool bSideways = m_nTurns % 2 != 0;
    const std::uint32_t nUnitX = bSideways ? layout.imcuHeight : layout.imcuWidth;
    const std::uint32_t nUnitY = bSideways ? layout.imcuWidth : layout.imcuHeight;
    return (m_nX - nSkipX) % nUnitX == 0 && (m_nY - nSkipY) % nUnitY == 0;
}

bool TransformJpeg(std::span<const std::uint8_t> source, const JpegLayout& layout,
                   const CJpegGeometry& geometry, std::int32_t nDpiX, std::int32_t nDpiY,
                   std::vector<std::uint8_t>& out, const CKitImage& image)
{
    if (!geometry.IsExact(layout))
        return image.Fail("JPEG: this crop or turn does not fall on the file's blocks");
    // The transformer holds the file's coefficients and the result's; both come out of the
    // budget a decode of the file may spend.
    if (2 * CoefficientBytes(layout) > KitDecodeBudgetNow().libraryBytes)
        return image.Fail("JPEG: moving the blocks needs more than the memory limit allows");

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
                          nExpected, pOut, nOutBytes, image))
            return false;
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
                          ExpectedBytes(source, layout, cut.w, cut.h), pCut, nCutBytes, image))
            return false;
        const tjregion window{0, 0, static_cast<int>(geometry.Width()),
                              static_cast<int>(geometry.Height())};
        if (!RunTransform(std::span<const std::uint8_t>(pCut.get(), nCutBytes), TransformOp(nTurns),
                          true, window, layout.progressive, nExpected, pOut, nOutBytes, image))
            return false;
    }

    if (!WithHeadMarkers(std::span<const std::uint8_t>(pOut.get(), nOutBytes),
                         ProfileSegments(source), nDpiX, nDpiY, out))
        return image.Fail("JPEG: the transformer gave no JPEG");
    return true;
}

bool WithJpegProfile(std::span<const std::uint8_t> jpeg,
                     std::span<const std::uint8_t> profileSource, std::int32_t nDpiX,
                     std::int32_t nDpiY, std::vector<std::uint8_t>& out)
{
    return WithHeadMarkers(jpeg, ProfileSegments(profileSource), nDpiX, nDpiY, out);
}
