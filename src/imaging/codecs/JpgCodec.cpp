// JPEG through libjpeg(-turbo): baseline, progressive, greyscale, RGB, CMYK and YCCK files
// in; 24-bit and grey-ramp images out as JFIF. The library reads from and writes to the kit's
// stream through our own source and destination managers with a 64 KiB buffer, and decodes
// straight into the kit's rows in blue, green, red order (JCS_EXT_BGR), so a 24-bit image
// never passes through an intermediate full-image buffer either way.
//
// The library reports fatal errors by longjmp. Each run of library calls sits in one small
// function (RunDecode, RunEncode) whose frame holds only trivially destructible locals; the
// library's structures live in a job struct its caller owns.

#include "imaging/JpegReduced.h"
#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/JpegScans.h"

#include "imaging/KitProgress.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

namespace
{

constexpr std::size_t JPEG_BUFFER_BYTES = 1 << 16;
// Rows handed to the library per read or write call.
constexpr int JPEG_ROWS_PER_CALL = 16;
// The largest side a JPEG frame header can carry in this library.
constexpr std::uint32_t JPEG_MAX_SIDE = JPEG_MAX_DIMENSION;
// The library scales the inverse DCT down to an eighth.
constexpr unsigned JPEG_LARGEST_REDUCTION = 8;

constexpr UINT8 JFIF_UNIT_ASPECT = 0; // densities give only the pixel aspect ratio
constexpr UINT8 JFIF_UNIT_INCH = 1;

// The error manager: the library's message goes into szText, then control jumps back to
// the setjmp of the running job. Warnings (corrupt data, premature end) are silenced: the
// decoder carries on with what it has, as viewers do; but where a scan's coded data ends
// before its last row, that scan and row are noted, so the decode can stop there instead of
// letting the library decode made-up data for every row the file does not contain.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char szText[JMSG_LENGTH_MAX];
    std::uint64_t nLibraryBytes; // a decode's memory budget, named when it runs out; else 0
    int nEndedScan;              // the scan whose data ended early (1 = the first); 0: none
    JDIMENSION nEndedRow;        // the iMCU row that scan was decoding then
};

JpegErrorManager& ErrorManagerOf(j_common_ptr cinfo)
{
    return *reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

[[noreturn]] void AbortWith(j_common_ptr cinfo, const char* szText)
{
    JpegErrorManager& err = ErrorManagerOf(cinfo);
    std::snprintf(err.szText, sizeof err.szText, "%s", szText);
    std::longjmp(err.jump, 1);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo)
{
    JpegErrorManager& err = ErrorManagerOf(cinfo);
    // Without a backing store the library fails this way when the coefficient buffers of a
    // multi-scan file would exceed max_memory_to_use: that is our memory limit speaking.
    const int nCode = err.pub.msg_code;
    if (err.nLibraryBytes && (nCode == JERR_NO_BACKING_STORE || nCode == JERR_OUT_OF_MEMORY)) {
        std::snprintf(err.szText, sizeof err.szText,
                      "JPEG: the decoder needs more than the memory limit allows (%llu MB)",
                      static_cast<unsigned long long>(err.nLibraryBytes >> 20));
        std::longjmp(err.jump, 1);
    }
    (*err.pub.format_message)(cinfo, err.szText);
    std::longjmp(err.jump, 1);
}

// A scan's data ends where the entropy decoder meets a marker that is not a restart (the end
// of the file reads as one: FillInputBuffer supplies it) while it still needs bits; from there
// the library makes up zeros. Data that runs out within the last iMCU row (some writers cut
// the final bits short) leaves nothing worth stopping for.
void OnJpegMessage(j_common_ptr cinfo, int nLevel)
{
    JpegErrorManager& err = ErrorManagerOf(cinfo);
    if (nLevel != -1 || err.pub.msg_code != JWRN_HIT_MARKER || cinfo->is_decompressor == FALSE ||
        err.nEndedScan != 0)
        return;
    const auto dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    const int nMarker = dinfo->unread_marker;
    if (nMarker >= JPEG_RST0 && nMarker <= JPEG_RST0 + 7)
        return; // a damaged restart interval: decoding resumes at the marker
    if (dinfo->input_iMCU_row + 1 >= dinfo->total_iMCU_rows)
        return;
    err.nEndedScan = std::max(dinfo->input_scan_number, 1);
    err.nEndedRow = dinfo->input_iMCU_row;
}

void OnJpegOutput(j_common_ptr) {}

void InstallErrorManager(JpegErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = &OnJpegError;
    err.pub.emit_message = &OnJpegMessage;
    err.pub.output_message = &OnJpegOutput;
    err.szText[0] = '\0';
    err.nLibraryBytes = 0;
    err.nEndedScan = 0;
    err.nEndedRow = 0;
}

// ---- Reading -------------------------------------------------------------------------------

struct JpegSource {
    jpeg_source_mgr pub;
    CKitStream* pIn;
    JOCTET* pBuffer; // JPEG_BUFFER_BYTES, owned by JpgDecode
    bool bEnded;     // the stream ran dry before the library was done
};

JpegSource& SourceOf(j_decompress_ptr cinfo)
{
    return *reinterpret_cast<JpegSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    JpegSource& src = SourceOf(cinfo);
    const std::size_t n = src.bEnded ? 0 : src.pIn->Read(src.pBuffer, JPEG_BUFFER_BYTES);
    if (n == 0) {
        // A truncated file: hand the library an end-of-image marker so it finishes the image
        // with what arrived (the rest of the rows come out flat) instead of waiting for more.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src.bEnded = true;
        src.pBuffer[0] = 0xFF;
        src.pBuffer[1] = JPEG_EOI;
        src.pub.next_input_byte = src.pBuffer;
        src.pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src.pub.next_input_byte = src.pBuffer;
    src.pub.bytes_in_buffer = n;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long nBytes)
{
    if (nBytes <= 0)
        return;
    JpegSource& src = SourceOf(cinfo);
    const auto n = static_cast<std::uint64_t>(nBytes);
    if (n <= src.pub.bytes_in_buffer) {
        src.pub.next_input_byte += n;
        src.pub.bytes_in_buffer -= n;
        return;
    }
    // Skip the rest of the stream without reading it; a skip past the end ends the stream.
    const std::uint64_t nAfter = n - src.pub.bytes_in_buffer;
    src.pub.bytes_in_buffer = 0;
    const std::uint64_t nPos = src.pIn->Tell();
    const std::uint64_t nSize = src.pIn->Size();
    if (nPos > nSize || nAfter > nSize - nPos || !src.pIn->Seek(nPos + nAfter))
        src.bEnded = true;
}

void TermSource(j_decompress_ptr) {}

// The progress monitor with the work the budget allows and the work the scans so far cost.
struct JpegProgress {
    jpeg_progress_mgr pub;
    int nScanCharged;
    std::uint64_t nWork;
    std::uint64_t nWorkAllowed;
};

// What decoding the scan now starting costs: every block of its components, each for the
// coefficients of its band and its own overhead.
std::uint64_t ScanWork(const jpeg_decompress_struct& dinfo)
{
    std::uint64_t nBlocks = 0;
    for (int i = 0; i < dinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* pComp = dinfo.cur_comp_info[i];
        if (pComp)
            nBlocks += std::uint64_t{pComp->width_in_blocks} * pComp->height_in_blocks;
    }
    return JpegScanWork(nBlocks, dinfo.Ss, dinfo.Se);
}

// Stops a file once its scans would spend more than the work budget, or are too many whatever
// they cost, before the library decodes the scan that would pass the bound.
void OnDecodeProgress(j_common_ptr cinfo)
{
    const auto dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto& progress = *reinterpret_cast<JpegProgress*>(cinfo->progress);
    if (dinfo->input_scan_number == progress.nScanCharged)
        return;
    progress.nScanCharged = dinfo->input_scan_number;
    JpegErrorManager& err = ErrorManagerOf(cinfo);
    if (!ChargeJpegScan(dinfo->input_scan_number, ScanWork(*dinfo), progress.nWork,
                        progress.nWorkAllowed, dinfo->image_width, dinfo->image_height, err.szText,
                        sizeof err.szText))
        std::longjmp(err.jump, 1);
}

// 255 x 255 products scaled back to 0..255, rounded.
inline std::uint8_t MulDiv255(unsigned a, unsigned b)
{
    const unsigned t = a * b + 128;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// CMYK samples to blue, green, red. Files with an Adobe marker store each ink inverted
// (0 = full ink), the convention of the program that introduced CMYK JPEG; plain CMYK files
// store the ink itself.
void CmykToBgr(const JSAMPLE* pCmyk, std::uint8_t* pBgr, std::uint32_t nWidth, bool bInverted)
{
    const unsigned nFlip = bInverted ? 0 : 255;
    for (std::uint32_t x = 0; x < nWidth; ++x, pCmyk += 4, pBgr += 3) {
        // 255 - ink, which is the stored value when inverted
        const unsigned c = pCmyk[0] ^ nFlip;
        const unsigned m = pCmyk[1] ^ nFlip;
        const unsigned y = pCmyk[2] ^ nFlip;
        const unsigned k = pCmyk[3] ^ nFlip;
        pBgr[0] = MulDiv255(y, k);
        pBgr[1] = MulDiv255(m, k);
        pBgr[2] = MulDiv255(c, k);
    }
}

struct JpegDecodeJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    JpegSource src;
    JpegProgress progress;
    CKitImage* pDecoded;             // null: the header alone
    const JpegReduction* pReduction; // non-null: decoded reduced, as JpgDecodeReduced says
    KitImageInfo info;               // what the header says
    char szText[256];                // as large as the image's error text
};

// What the header read so far tells of the image, and the one check on it the library leaves
// to us: a colour space we can turn into the kit's pixels. False with the reason in szText.
bool TakeHeader(const jpeg_decompress_struct& cinfo, KitImageInfo& info, char (&szText)[256])
{
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.bpp = 8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK:
        info.bpp = 24;
        break;
    default:
        std::snprintf(szText, sizeof szText, "JPEG: %d components in an unknown colour space",
                      cinfo.num_components);
        return false;
    }
    info.format = FORMAT_JPG;
    info.width = cinfo.image_width;
    info.height = cinfo.image_height;
    info.frames = 1;
    // Only inches and centimetres give a physical size; aspect-only densities (and zero
    // densities) leave the kit's default.
    if (cinfo.saw_JFIF_marker)
        JfifDensityToDpi(cinfo.density_unit, cinfo.X_density, cinfo.Y_density, info.dpiX,
                         info.dpiY);
    static_assert(JFIF_UNIT_ASPECT == 0);
    return true;
}

// Reads the header into job.info and, unless job.pDecoded is null, the file into it; false
// with the reason in job.szText.
bool RunDecode(JpegDecodeJob& job)
{
    jpeg_decompress_struct& cinfo = job.cinfo;
    InstallErrorManager(job.err);
    cinfo.err = &job.err.pub;
    if (setjmp(job.err.jump)) {
        std::snprintf(job.szText, sizeof job.szText, "%s", job.err.szText);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The library's whole-image coefficient buffers (progressive and multi-scan files) come
    // out of the budget; with no backing store, a file needing more is refused.
    const KitDecodeBudget budget = KitDecodeBudgetNow();
    job.err.nLibraryBytes = budget.libraryBytes;
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(budget.libraryBytes, LONG_MAX));
    cinfo.src = &job.src.pub;
    job.progress.pub.progress_monitor = &OnDecodeProgress;
    job.progress.nScanCharged = 0;
    job.progress.nWork = 0;
    // The floor until the header declares the picture, which sets the budget below.
    job.progress.nWorkAllowed = budget.work;
    cinfo.progress = &job.progress.pub;

    jpeg_read_header(&cinfo, TRUE);
    KitImageInfo& info = job.info;
    const bool bHeader = TakeHeader(cinfo, info, job.szText);
    if (!bHeader || !job.pDecoded) {
        jpeg_destroy_decompress(&cinfo);
        return bHeader;
    }
    // The scans may cost in proportion to the whole picture the header declares, whatever the
    // memory limit; a reduced decode reads the same blocks.
    job.progress.nWorkAllowed =
        KitDecodeBudgetFor(std::uint64_t{info.width} * info.height * info.bpp / 8).work;

    std::uint32_t nOutWidth = info.width, nOutHeight = info.height;
    if (const JpegReduction* pReduction = job.pReduction) {
        if (std::uint64_t{info.width} * info.height < pReduction->nMinPixels ||
            jpeg_has_multiple_scans(&cinfo)) {
            std::snprintf(job.szText, sizeof job.szText, "JPEG: no reduced decode for this file");
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        unsigned nDenom = JPEG_LARGEST_REDUCTION;
        const auto reducedBy = [](std::uint32_t n, unsigned d) { return (n + d - 1) / d; };
        while (nDenom > 2 && reducedBy(info.width, nDenom) < pReduction->nWantWidth &&
               reducedBy(info.height, nDenom) < pReduction->nWantHeight)
            nDenom /= 2;
        cinfo.scale_num = 1;
        cinfo.scale_denom = nDenom;
        jpeg_calc_output_dimensions(&cinfo);
        nOutWidth = cinfo.output_width;
        nOutHeight = cinfo.output_height;
    }

    bool bCmyk = false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // The library turns YCCK into CMYK; we take CMYK to BGR ourselves.
        cinfo.out_color_space = JCS_CMYK;
        bCmyk = true;
        break;
    default:
        break; // TakeHeader refused every other colour space
    }

    // The kit's limit applies before the library allocates anything for the image. Create
    // gives an 8-bit image the grey palette a one-component file needs.
    CKitImage& decoded = *job.pDecoded;
    if (!decoded.Create(nOutWidth, nOutHeight, info.bpp, FORMAT_JPG)) {
        std::snprintf(job.szText, sizeof job.szText, "%s", decoded.LastErrorText());
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    decoded.SetDpi(info.dpiX, info.dpiY);

    // A file of several scans is read in the library's buffered mode: its scans are taken in
    // here, so that reading stops where a scan's data ends and only rows that have data are
    // put out.
    const bool bScans = jpeg_has_multiple_scans(&cinfo) != FALSE;
    cinfo.buffered_image = bScans ? TRUE : FALSE;
    jpeg_start_decompress(&cinfo);
    const std::uint32_t nHeight = cinfo.output_height;
    const std::uint32_t nWidth = cinfo.output_width;
    const KitProgress* pProgress = job.src.pIn->Progress();
    // Rows of the picture in one iMCU row, the unit in which the library decodes.
    const std::uint32_t nRowsPerIMcu =
        static_cast<std::uint32_t>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
    const auto rowsUpTo = [&](JDIMENSION nIMcuRows) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(nHeight, std::uint64_t{nIMcuRows} * nRowsPerIMcu));
    };
    std::uint32_t nRowsWithData = nHeight;
    if (bScans) {
        OnDecodeProgress(reinterpret_cast<j_common_ptr>(&cinfo)); // charges the first scan
        for (;;) {
            if (job.err.nEndedScan != 0)
                break;
            if (pProgress && pProgress->Cancelled()) {
                std::snprintf(job.szText, sizeof job.szText, "%s", TEXT_READ_CANCELLED);
                jpeg_destroy_decompress(&cinfo);
                return false;
            }
            const int nRead = jpeg_consume_input(&cinfo);
            if (nRead == JPEG_REACHED_EOI || nRead == JPEG_SUSPENDED)
                break; // our source never suspends; the test keeps the loop finite regardless
            if (nRead == JPEG_REACHED_SOS)
                OnDecodeProgress(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        // Where the first scan's data ended, the rows below have none; where a later scan's
        // did, every row has the scans before it, and is put out from them (a pass for an
        // earlier scan does not wait for more of the one cut short).
        int nOutputScan = cinfo.input_scan_number;
        if (job.err.nEndedScan == 1)
            nRowsWithData = rowsUpTo(job.err.nEndedRow + 1);
        else if (job.err.nEndedScan > 1)
            nOutputScan = job.err.nEndedScan - 1;
        jpeg_start_output(&cinfo, nOutputScan);
    }

    JSAMPARRAY pCmykRows = nullptr;
    if (bCmyk) {
        pCmykRows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               nWidth * 4, JPEG_ROWS_PER_CALL);
    }
    const bool bInverted = cinfo.saw_Adobe_marker != 0;
    JSAMPROW aRows[JPEG_ROWS_PER_CALL];
    while (cinfo.output_scanline < nRowsWithData) {
        // A cancelled read stops here rather than decode the rest of a file it no longer gets.
        if (pProgress && pProgress->Cancelled()) {
            std::snprintf(job.szText, sizeof job.szText, "%s", TEXT_READ_CANCELLED);
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        // A single scan whose data ends is put out to the end of the iMCU row it ended in
        // (the library may lag a row behind its input), and no further.
        if (!bScans && job.err.nEndedScan != 0)
            nRowsWithData = std::max(cinfo.output_scanline, rowsUpTo(job.err.nEndedRow + 1));
        const std::uint32_t rFromTop = cinfo.output_scanline;
        if (rFromTop >= nRowsWithData)
            break;
        const std::uint32_t nRows =
            std::min<std::uint32_t>(JPEG_ROWS_PER_CALL, nRowsWithData - rFromTop);
        for (std::uint32_t i = 0; i < nRows; ++i)
            aRows[i] = bCmyk ? pCmykRows[i] : decoded.RowBits(decoded.KitRowFromTop(rFromTop + i));
        const JDIMENSION nGot = jpeg_read_scanlines(&cinfo, aRows, nRows);
        if (nGot == 0)
            break; // cannot happen with a source that never suspends; keeps the loop finite
        if (bCmyk) {
            for (JDIMENSION i = 0; i < nGot; ++i)
                CmykToBgr(pCmykRows[i], decoded.RowBits(decoded.KitRowFromTop(rFromTop + i)),
                          nWidth, bInverted);
        }
        if (pProgress)
            pProgress->RowsDone(decoded, cinfo.output_scanline);
    }
    // The rows below stay as Create made them: zero, and for a large picture never touched.
    if (cinfo.output_scanline < nHeight)
        WarnPartialPicture(decoded, "JPEG", cinfo.output_scanline, nHeight);
    else if (job.err.nEndedScan > 1)
        decoded.Warn("JPEG: the picture data ends in scan %d: the picture shows the scans "
                     "before it",
                     job.err.nEndedScan);
    // Whatever follows the last row (trailing markers, junk) is of no interest, so the
    // library is not asked to read on to the end of the file.
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- Writing -------------------------------------------------------------------------------

struct JpegDestination {
    jpeg_destination_mgr pub;
    CKitStream* pOut;
    JOCTET* pBuffer; // JPEG_BUFFER_BYTES, owned by JpgEncode
};

JpegDestination& DestinationOf(j_compress_ptr cinfo)
{
    return *reinterpret_cast<JpegDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo)
{
    JpegDestination& dst = DestinationOf(cinfo);
    dst.pub.next_output_byte = dst.pBuffer;
    dst.pub.free_in_buffer = JPEG_BUFFER_BYTES;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    // The library calls this only with a full buffer, whatever free_in_buffer says.
    JpegDestination& dst = DestinationOf(cinfo);
    if (!dst.pOut->Write(dst.pBuffer, JPEG_BUFFER_BYTES))
        AbortWith(reinterpret_cast<j_common_ptr>(cinfo), "JPEG: write failed");
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    JpegDestination& dst = DestinationOf(cinfo);
    const std::size_t n = JPEG_BUFFER_BYTES - dst.pub.free_in_buffer;
    if ((n && !dst.pOut->Write(dst.pBuffer, n)) || !dst.pOut->Flush())
        AbortWith(reinterpret_cast<j_common_ptr>(cinfo), "JPEG: write failed");
}

struct JpegEncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    JpegDestination dst;
    const CKitImage* pImage;
    char szText[256];
};

// Writes job.pImage, which is 24 bits or a grey ramp; false with the reason in job.szText.
bool RunEncode(JpegEncodeJob& job)
{
    jpeg_compress_struct& cinfo = job.cinfo;
    InstallErrorManager(job.err);
    cinfo.err = &job.err.pub;
    if (setjmp(job.err.jump)) {
        std::snprintf(job.szText, sizeof job.szText, "%s", job.err.szText);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &job.dst.pub;

    const CKitImage& image = *job.pImage;
    const bool bGrey = image.BitsPerPixel() != 24;
    cinfo.image_width = image.ImageWidth();
    cinfo.image_height = image.ImageHeight();
    cinfo.input_components = bGrey ? 1 : 3;
    cinfo.in_color_space = bGrey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, image.JpegQuality(), TRUE);
    const std::int32_t nDpiX = image.HorizontalDpi();
    const std::int32_t nDpiY = image.VerticalDpi();
    if (nDpiX > 0 && nDpiY > 0) {
        cinfo.density_unit = JFIF_UNIT_INCH;
        cinfo.X_density = static_cast<UINT16>(std::min<std::int32_t>(nDpiX, 65535));
        cinfo.Y_density = static_cast<UINT16>(std::min<std::int32_t>(nDpiY, 65535));
    } else {
        // No physical size known: square pixels, no unit.
        cinfo.density_unit = JFIF_UNIT_ASPECT;
        cinfo.X_density = 1;
        cinfo.Y_density = 1;
    }

    jpeg_start_compress(&cinfo, TRUE);
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();
    const std::uint32_t nBpp = image.BitsPerPixel();
    // 1- and 4-bit grey ramps are spread to their 8-bit levels in a small row buffer; 8-bit
    // grey (index i is level i) and 24-bit rows go to the library as they are.
    JSAMPARRAY pGreyRows = nullptr;
    std::uint8_t aLevels[256] = {};
    if (nBpp < 8) {
        pGreyRows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               nWidth, JPEG_ROWS_PER_CALL);
        for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
            aLevels[i] = image.PaletteEntry(i).rgbRed;
    }
    JSAMPROW aRows[JPEG_ROWS_PER_CALL];
    while (cinfo.next_scanline < nHeight) {
        const std::uint32_t rFromTop = cinfo.next_scanline;
        const std::uint32_t nRows = std::min<std::uint32_t>(JPEG_ROWS_PER_CALL, nHeight - rFromTop);
        for (std::uint32_t i = 0; i < nRows; ++i) {
            const std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(rFromTop + i));
            if (pGreyRows) {
                for (std::uint32_t x = 0; x < nWidth; ++x)
                    pGreyRows[i][x] = aLevels[KitIndexInRow(pRow, x, nBpp)];
                aRows[i] = pGreyRows[i];
            } else {
                // The library only reads input rows; its interface just lacks the const.
                aRows[i] = const_cast<JSAMPROW>(pRow);
            }
        }
        if (jpeg_write_scanlines(&cinfo, aRows, nRows) == 0)
            break; // cannot happen with a destination that never suspends
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool JpgIsFormat(std::span<const std::uint8_t> head)
{
    // Start of image, then the first marker's 0xFF.
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

namespace
{

// A reading job on the stream with its source buffer. The first read doubles as the signature
// check, so a foreign file costs one read: false then, or with a text when memory is short.
bool PrepareReading(const CKitImage& image, CKitStream& in, std::unique_ptr<JOCTET[]>& pBuffer,
                    std::unique_ptr<JpegDecodeJob>& pJob)
{
    pBuffer.reset(new (std::nothrow) JOCTET[JPEG_BUFFER_BYTES]);
    if (!pBuffer)
        return image.Fail("%s", TEXT_NO_MEMORY);
    const std::size_t nFirst = in.Read(pBuffer.get(), JPEG_BUFFER_BYTES);
    if (!JpgIsFormat(std::span<const std::uint8_t>(pBuffer.get(), nFirst)))
        return false;
    pJob.reset(new (std::nothrow) JpegDecodeJob());
    if (!pJob)
        return image.Fail("%s", TEXT_NO_MEMORY);
    JpegDecodeJob& job = *pJob;
    job.src.pub.init_source = &InitSource;
    job.src.pub.fill_input_buffer = &FillInputBuffer;
    job.src.pub.skip_input_data = &SkipInputData;
    job.src.pub.resync_to_restart = &jpeg_resync_to_restart;
    job.src.pub.term_source = &TermSource;
    job.src.pub.next_input_byte = pBuffer.get();
    job.src.pub.bytes_in_buffer = nFirst;
    job.src.pIn = &in;
    job.src.pBuffer = pBuffer.get();
    job.src.bEnded = false;
    job.pDecoded = nullptr;
    job.pReduction = nullptr;
    job.szText[0] = '\0';
    return true;
}

} // namespace

bool JpgReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    std::unique_ptr<JOCTET[]> pBuffer;
    std::unique_ptr<JpegDecodeJob> pJob;
    if (!PrepareReading(image, in, pBuffer, pJob))
        return false;
    if (!RunDecode(*pJob))
        return image.Fail("%s", pJob->szText[0] ? pJob->szText : TEXT_DECODE_UNKNOWN);
    info = pJob->info;
    return true;
}

namespace
{

// The whole decode of the JPEG in `in` into image, reduced when pReduction is given; whole, when
// given, gets what the header says. False without a text when the file is no JPEG.
bool DecodeInto(CKitImage& image, CKitStream& in, const JpegReduction* pReduction,
                KitImageInfo* pWhole)
{
    std::unique_ptr<JOCTET[]> pBuffer;
    std::unique_ptr<JpegDecodeJob> pJob;
    if (!PrepareReading(image, in, pBuffer, pJob))
        return false;
    CKitImage decoded;
    JpegDecodeJob& job = *pJob;
    job.pDecoded = &decoded;
    job.pReduction = pReduction;
    if (!RunDecode(job))
        return image.Fail("%s", job.szText[0] ? job.szText : TEXT_DECODE_UNKNOWN);
    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    if (pWhole)
        *pWhole = job.info;
    return true;
}

} // namespace

bool JpgDecode(CKitImage& image, CKitStream& in)
{
    return DecodeInto(image, in, nullptr, nullptr);
}

bool JpgDecodeReduced(CKitImage& reduced, CKitStream& in, const JpegReduction& reduction,
                      KitImageInfo& whole)
{
    reduced.ClearError();
    if (DecodeInto(reduced, in, &reduction, &whole))
        return true;
    return reduced.LastErrorText()[0] ? false : reduced.Fail("%s", TEXT_DECODE_UNKNOWN);
}

bool JpgEncode(const CKitImage& image, CKitStream& out)
{
    // Refuse before a byte is written.
    const std::uint32_t nBpp = image.BitsPerPixel();
    if (nBpp != 24 && !((nBpp == 1 || nBpp == 4 || nBpp == 8) && image.IsGreyPalette()))
        return image.Fail("%s", TEXT_JPEG_RGB_GREY);
    if (image.ImageWidth() > JPEG_MAX_SIDE || image.ImageHeight() > JPEG_MAX_SIDE)
        return image.Fail("JPEG: %ux%u is too large (at most %u pixels a side)", image.ImageWidth(),
                          image.ImageHeight(), JPEG_MAX_SIDE);

    std::unique_ptr<JOCTET[]> pBuffer(new (std::nothrow) JOCTET[JPEG_BUFFER_BYTES]);
    std::unique_ptr<JpegEncodeJob> pJob(new (std::nothrow) JpegEncodeJob());
    if (!pBuffer || !pJob)
        return image.Fail("%s", TEXT_NO_MEMORY);
    JpegEncodeJob& job = *pJob;
    job.dst.pub.init_destination = &InitDestination;
    job.dst.pub.empty_output_buffer = &EmptyOutputBuffer;
    job.dst.pub.term_destination = &TermDestination;
    job.dst.pOut = &out;
    job.dst.pBuffer = pBuffer.get();
    job.pImage = &image;
    job.szText[0] = '\0';
    if (!RunEncode(job))
        return image.Fail("%s", job.szText[0] ? job.szText : "JPEG: encoding failed");
    return true;
}
