// The library-backed codecs (JPEG, PNG, TIFF with LZW) next to their floors, all in one run.
// A floor is the same library used directly, decoding into or encoding from a plain buffer
// in memory with the settings the kit's codec uses; the kit's side is CKitImage::Decode or
// Encode over a CKitMemoryStream holding the same bytes. The floors run first and leave their
// per-iteration times behind, and each kit codec reports its ratio to its floor in the
// "x_floor" counter.
//
// The test image is a 6000 x 4000 synthetic photograph (smooth gradients and mild noise, so
// the compressed sizes are like a camera's), made once in memory; the input files are
// written once by the floor encoders.

#include "BenchTimer.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace
{

constexpr std::uint32_t PHOTO_W = 6000;
constexpr std::uint32_t PHOTO_H = 4000;
constexpr std::size_t PHOTO_ROW_BYTES = std::size_t{PHOTO_W} * 3; // a multiple of 4, as kit rows
constexpr std::size_t PHOTO_BYTES = PHOTO_ROW_BYTES * PHOTO_H;

// The kit's encoder settings, repeated for the floors: JPEG quality 90 with the library's
// defaults (4:2:0, integer DCT); PNG at zlib level 2 with adaptive filtering of 24-bit rows;
// TIFF with LZW, the horizontal predictor and strips of about 64 KiB.
constexpr int JPEG_QUALITY = 90;
constexpr int PNG_LEVEL = 2;
constexpr std::size_t TIFF_STRIP_BYTES = 64 * 1024;
constexpr int JPEG_ROWS_PER_CALL = 16;

// Per-iteration times (ms) of the floors, filled in as they run.
double s_fJpegDecodeFloorMs = 0;
double s_fJpegEncodeFloorMs = 0;
double s_fPngDecodeFloorMs = 0;
double s_fPngEncodeFloorMs = 0;
double s_fTiffDecodeFloorMs = 0;
double s_fTiffEncodeFloorMs = 0;

void ReportPixels(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(PHOTO_BYTES));
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// ---- JPEG through libjpeg(-turbo) --------------------------------------------------------

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr pInfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(pInfo->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr, int) {}

void InstallJpegError(JpegError& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = &OnJpegError;
    err.pub.emit_message = &OnJpegMessage;
}

// Everything the longjmp frames below touch after setjmp lives here, not in registers.
struct JpegDecodeJob {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    std::uint8_t* pOut = nullptr; // malloc'd, top row first, blue-green-red
    std::uint32_t width = 0, height = 0;
};

bool RunJpegDecode(JpegDecodeJob& job, std::span<const std::uint8_t> file)
{
    InstallJpegError(job.err);
    job.cinfo.err = &job.err.pub;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&job.cinfo);
        return false;
    }
    jpeg_create_decompress(&job.cinfo);
    jpeg_mem_src(&job.cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&job.cinfo, TRUE);
    job.cinfo.out_color_space = JCS_EXT_BGR;
    job.width = job.cinfo.image_width;
    job.height = job.cinfo.image_height;
    const std::size_t nRowBytes = std::size_t{job.width} * 3;
    job.pOut = static_cast<std::uint8_t*>(std::malloc(nRowBytes * job.height));
    if (!job.pOut) {
        jpeg_destroy_decompress(&job.cinfo);
        return false;
    }
    jpeg_start_decompress(&job.cinfo);
    JSAMPROW aRows[JPEG_ROWS_PER_CALL];
    while (job.cinfo.output_scanline < job.height) {
        const std::uint32_t r = job.cinfo.output_scanline;
        const std::uint32_t n = std::min<std::uint32_t>(JPEG_ROWS_PER_CALL, job.height - r);
        for (std::uint32_t i = 0; i < n; ++i)
            aRows[i] = job.pOut + (r + i) * nRowBytes;
        jpeg_read_scanlines(&job.cinfo, aRows, n);
    }
    jpeg_finish_decompress(&job.cinfo);
    jpeg_destroy_decompress(&job.cinfo);
    return true;
}

// Decodes a JPEG file into a fresh malloc'd BGR buffer; empty on failure.
MallocBuffer JpegDecodeFloor(std::span<const std::uint8_t> file)
{
    JpegDecodeJob job;
    const bool bOk = RunJpegDecode(job, file);
    MallocBuffer pOut(job.pOut);
    return bOk ? std::move(pOut) : MallocBuffer();
}

struct JpegEncodeJob {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    unsigned char* pOut = nullptr; // grown by the library with malloc
    unsigned long nOut = 0;
};

bool RunJpegEncode(JpegEncodeJob& job, const std::uint8_t* pBgr)
{
    InstallJpegError(job.err);
    job.cinfo.err = &job.err.pub;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_compress(&job.cinfo);
        return false;
    }
    jpeg_create_compress(&job.cinfo);
    jpeg_mem_dest(&job.cinfo, &job.pOut, &job.nOut);
    job.cinfo.image_width = PHOTO_W;
    job.cinfo.image_height = PHOTO_H;
    job.cinfo.input_components = 3;
    job.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, JPEG_QUALITY, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    JSAMPROW aRows[JPEG_ROWS_PER_CALL];
    while (job.cinfo.next_scanline < PHOTO_H) {
        const std::uint32_t r = job.cinfo.next_scanline;
        const std::uint32_t n = std::min<std::uint32_t>(JPEG_ROWS_PER_CALL, PHOTO_H - r);
        for (std::uint32_t i = 0; i < n; ++i)
            aRows[i] = const_cast<std::uint8_t*>(pBgr + (r + i) * PHOTO_ROW_BYTES);
        jpeg_write_scanlines(&job.cinfo, aRows, n);
    }
    jpeg_finish_compress(&job.cinfo);
    jpeg_destroy_compress(&job.cinfo);
    return true;
}

// Encodes the top-down BGR photo; empty on failure.
std::vector<std::uint8_t> JpegEncodeFloor(const std::uint8_t* pBgr)
{
    JpegEncodeJob job;
    const bool bOk = RunJpegEncode(job, pBgr);
    std::vector<std::uint8_t> aFile;
    if (bOk && job.pOut)
        aFile.assign(job.pOut, job.pOut + job.nOut);
    std::free(job.pOut);
    return aFile;
}

// ---- PNG through libpng -----------------------------------------------------------------

[[noreturn]] void OnPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct PngDecodeJob {
    PngDecodeJob()
        : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnPngError, &OnPngWarning)),
          info(png ? png_create_info_struct(png) : nullptr)
    {
    }
    ~PngDecodeJob() { png_destroy_read_struct(&png, &info, nullptr); }
    PngDecodeJob(const PngDecodeJob&) = delete;
    PngDecodeJob& operator=(const PngDecodeJob&) = delete;

    png_structp png;
    png_infop info;
    std::span<const std::uint8_t> file;
    std::size_t nPos = 0;
    std::uint8_t* pOut = nullptr;
};

void OnPngRead(png_structp png, png_bytep pDst, png_size_t n)
{
    auto* pJob = static_cast<PngDecodeJob*>(png_get_io_ptr(png));
    if (n > pJob->file.size() - pJob->nPos)
        png_error(png, "the file ends early");
    std::memcpy(pDst, pJob->file.data() + pJob->nPos, n);
    pJob->nPos += n;
}

bool RunPngDecode(PngDecodeJob& job)
{
    if (!job.png || !job.info)
        return false;
    if (setjmp(png_jmpbuf(job.png)))
        return false;
    png_set_read_fn(job.png, &job, &OnPngRead);
    png_read_info(job.png, job.info);
    if (png_get_color_type(job.png, job.info) != PNG_COLOR_TYPE_RGB ||
        png_get_bit_depth(job.png, job.info) != 8)
        return false;
    png_set_bgr(job.png);
    png_read_update_info(job.png, job.info);
    const png_uint_32 nHeight = png_get_image_height(job.png, job.info);
    const std::size_t nRowBytes = png_get_rowbytes(job.png, job.info);
    job.pOut = static_cast<std::uint8_t*>(std::malloc(nRowBytes * nHeight));
    if (!job.pOut)
        return false;
    for (png_uint_32 r = 0; r < nHeight; ++r)
        png_read_row(job.png, job.pOut + r * nRowBytes, nullptr);
    png_read_end(job.png, nullptr);
    return true;
}

// Decodes a 24-bit PNG file into a fresh malloc'd BGR buffer; empty on failure.
MallocBuffer PngDecodeFloor(std::span<const std::uint8_t> file)
{
    PngDecodeJob job;
    job.file = file;
    const bool bOk = RunPngDecode(job);
    MallocBuffer pOut(job.pOut);
    return bOk ? std::move(pOut) : MallocBuffer();
}

struct PngEncodeJob {
    PngEncodeJob()
        : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnPngError, &OnPngWarning)),
          info(png ? png_create_info_struct(png) : nullptr)
    {
    }
    ~PngEncodeJob() { png_destroy_write_struct(&png, &info); }
    PngEncodeJob(const PngEncodeJob&) = delete;
    PngEncodeJob& operator=(const PngEncodeJob&) = delete;

    png_structp png;
    png_infop info;
    std::vector<std::uint8_t> aFile;
};

void OnPngWrite(png_structp png, png_bytep pData, png_size_t n)
{
    auto* pJob = static_cast<PngEncodeJob*>(png_get_io_ptr(png));
    pJob->aFile.insert(pJob->aFile.end(), pData, pData + n);
}

void OnPngFlush(png_structp) {}

bool RunPngEncode(PngEncodeJob& job, const std::uint8_t* pBgr)
{
    if (!job.png || !job.info)
        return false;
    if (setjmp(png_jmpbuf(job.png)))
        return false;
    png_set_write_fn(job.png, &job, &OnPngWrite, &OnPngFlush);
    png_set_IHDR(job.png, job.info, PHOTO_W, PHOTO_H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(job.png, PNG_LEVEL);
    png_set_filter(job.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(job.png, job.info);
    png_set_bgr(job.png);
    for (std::uint32_t r = 0; r < PHOTO_H; ++r)
        png_write_row(job.png, pBgr + r * PHOTO_ROW_BYTES);
    png_write_end(job.png, nullptr);
    return true;
}

// Encodes the top-down BGR photo; empty on failure.
std::vector<std::uint8_t> PngEncodeFloor(const std::uint8_t* pBgr)
{
    PngEncodeJob job;
    if (!RunPngEncode(job, pBgr))
        return {};
    return std::move(job.aFile);
}

// ---- TIFF through libtiff ---------------------------------------------------------------

// A file in memory for TIFFClientOpen: reads from a span (mapped, so libtiff decodes in
// place) or writes into a growing vector.
struct TiffMemory {
    std::span<const std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool bWriting = false;
    std::uint64_t nPos = 0;

    std::uint64_t Size() const { return bWriting ? out.size() : in.size(); }
};

tmsize_t OnTiffRead(thandle_t h, void* pDst, tmsize_t n)
{
    auto* pMem = static_cast<TiffMemory*>(h);
    if (pMem->bWriting || n < 0 || pMem->nPos >= pMem->in.size())
        return 0;
    const std::size_t nGot =
        std::min<std::size_t>(static_cast<std::size_t>(n), pMem->in.size() - pMem->nPos);
    std::memcpy(pDst, pMem->in.data() + pMem->nPos, nGot);
    pMem->nPos += nGot;
    return static_cast<tmsize_t>(nGot);
}

tmsize_t OnTiffWrite(thandle_t h, void* pSrc, tmsize_t n)
{
    auto* pMem = static_cast<TiffMemory*>(h);
    if (!pMem->bWriting || n < 0)
        return -1;
    const std::size_t nEnd = pMem->nPos + static_cast<std::size_t>(n);
    if (nEnd > pMem->out.size())
        pMem->out.resize(nEnd);
    std::memcpy(pMem->out.data() + pMem->nPos, pSrc, static_cast<std::size_t>(n));
    pMem->nPos = nEnd;
    return n;
}

toff_t OnTiffSeek(thandle_t h, toff_t nOffset, int nWhence)
{
    auto* pMem = static_cast<TiffMemory*>(h);
    std::uint64_t nBase = 0;
    if (nWhence == SEEK_CUR)
        nBase = pMem->nPos;
    else if (nWhence == SEEK_END)
        nBase = pMem->Size();
    pMem->nPos = nBase + nOffset;
    return pMem->nPos;
}

int OnTiffClose(thandle_t)
{
    return 0;
}

toff_t OnTiffSize(thandle_t h)
{
    return static_cast<TiffMemory*>(h)->Size();
}

int OnTiffMap(thandle_t h, void** ppBase, toff_t* pSize)
{
    auto* pMem = static_cast<TiffMemory*>(h);
    if (pMem->bWriting || pMem->in.empty())
        return 0;
    *ppBase = const_cast<std::uint8_t*>(pMem->in.data());
    *pSize = pMem->in.size();
    return 1;
}

void OnTiffUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenTiff(TiffMemory& mem, const char* szMode)
{
    return TIFFClientOpen("floor", szMode, &mem, &OnTiffRead, &OnTiffWrite, &OnTiffSeek,
                          &OnTiffClose, &OnTiffSize, &OnTiffMap, &OnTiffUnmap);
}

// Decodes a contiguous 8-bit RGB TIFF strip by strip into a fresh malloc'd buffer, the
// samples in the file's red-green-blue order; empty on failure.
MallocBuffer TiffDecodeFloor(std::span<const std::uint8_t> file)
{
    TiffMemory mem;
    mem.in = file;
    TIFF* tif = OpenTiff(mem, "r");
    if (!tif)
        return {};
    std::uint32_t nHeight = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &nHeight);
    const auto nRowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    MallocBuffer pOut(static_cast<std::uint8_t*>(std::malloc(nRowBytes * nHeight)));
    bool bOk = pOut != nullptr;
    std::size_t nAt = 0;
    const std::uint32_t nStrips = TIFFNumberOfStrips(tif);
    for (std::uint32_t s = 0; bOk && s < nStrips; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, pOut.get() + nAt, -1);
        bOk = n > 0;
        nAt += static_cast<std::size_t>(n);
    }
    TIFFClose(tif);
    return bOk && nAt == nRowBytes * nHeight ? std::move(pOut) : MallocBuffer();
}

// Encodes the top-down RGB photo; empty on failure. libtiff's predictor works in place on
// the row it is given, so each row goes through a scratch row, as any caller keeping its
// pixels must do.
std::vector<std::uint8_t> TiffEncodeFloor(const std::uint8_t* pRgb)
{
    TiffMemory mem;
    mem.bWriting = true;
    TIFF* tif = OpenTiff(mem, "wl");
    if (!tif)
        return {};
    const auto nRowsPerStrip = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(TIFF_STRIP_BYTES / PHOTO_ROW_BYTES, 1, PHOTO_H));
    bool bOk = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, PHOTO_W) == 1 &&
               TIFFSetField(tif, TIFFTAG_IMAGELENGTH, PHOTO_H) == 1 &&
               TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
               TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
               TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
               TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
               TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
               TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
               TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1 &&
               TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, nRowsPerStrip) == 1;
    std::vector<std::uint8_t> aRow(PHOTO_ROW_BYTES);
    for (std::uint32_t r = 0; bOk && r < PHOTO_H; ++r) {
        std::memcpy(aRow.data(), pRgb + r * PHOTO_ROW_BYTES, PHOTO_ROW_BYTES);
        bOk = TIFFWriteScanline(tif, aRow.data(), r, 0) == 1;
    }
    bOk = bOk && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return bOk ? std::move(mem.out) : std::vector<std::uint8_t>();
}

// ---- The test photograph and its files ---------------------------------------------------

struct TestData {
    std::vector<std::uint8_t> aBgr; // top row first
    std::vector<std::uint8_t> aRgb; // the same, samples in file order for TIFF
    CKitImage image;                // the same pixels as a kit image, JPEG quality 90
    std::vector<std::uint8_t> aJpeg, aPng, aTiff;
};

// Smooth colour fields (a slope, two broad waves and their product per channel) with a
// little luminance and colour noise, deterministic.
void MakePhoto(std::vector<std::uint8_t>& aBgr)
{
    aBgr.resize(PHOTO_BYTES);
    constexpr double TAU = 6.283185307179586;
    std::vector<std::int32_t> aX[3], aY[3], aWaveX(PHOTO_W), aWaveY(PHOTO_H);
    for (int c = 0; c < 3; ++c) {
        aX[c].resize(PHOTO_W);
        aY[c].resize(PHOTO_H);
        const double fPhase = c * 1.9;
        for (std::uint32_t x = 0; x < PHOTO_W; ++x)
            aX[c][x] = static_cast<std::int32_t>(55 * std::sin(x * TAU / 5200 + fPhase) +
                                                 40.0 * x / PHOTO_W);
        for (std::uint32_t y = 0; y < PHOTO_H; ++y)
            aY[c][y] = static_cast<std::int32_t>(45 * std::cos(y * TAU / 3900 + fPhase) -
                                                 20.0 * y / PHOTO_H);
    }
    for (std::uint32_t x = 0; x < PHOTO_W; ++x)
        aWaveX[x] = static_cast<std::int32_t>(64 * std::sin(x * TAU / 1700));
    for (std::uint32_t y = 0; y < PHOTO_H; ++y)
        aWaveY[y] = static_cast<std::int32_t>(64 * std::sin(y * TAU / 1300));

    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (std::uint32_t y = 0; y < PHOTO_H; ++y) {
        std::uint8_t* p = aBgr.data() + y * PHOTO_ROW_BYTES;
        for (std::uint32_t x = 0; x < PHOTO_W; ++x, p += 3) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            const std::int32_t nLuma = static_cast<std::int32_t>(s & 7) - 3;
            const std::int32_t nWave = aWaveX[x] * aWaveY[y] * 30 / 4096;
            for (int c = 0; c < 3; ++c) {
                const std::int32_t nChroma = static_cast<std::int32_t>((s >> (8 + 2 * c)) & 3) - 1;
                const std::int32_t v = 120 + aX[c][x] + aY[c][y] + nWave + nLuma + nChroma;
                p[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
}

const TestData& Data()
{
    static const TestData s_data = [] {
        TestData d;
        MakePhoto(d.aBgr);
        d.aRgb = d.aBgr;
        for (std::size_t i = 0; i < PHOTO_BYTES; i += 3)
            std::swap(d.aRgb[i], d.aRgb[i + 2]);
        if (!d.image.Create(PHOTO_W, PHOTO_H, 24, FORMAT_BMP))
            std::abort();
        for (std::uint32_t r = 0; r < PHOTO_H; ++r)
            std::memcpy(d.image.RowBits(d.image.KitRowFromTop(r)),
                        d.aBgr.data() + r * PHOTO_ROW_BYTES, PHOTO_ROW_BYTES);
        d.image.SetJpegQuality(JPEG_QUALITY);
        d.aJpeg = JpegEncodeFloor(d.aBgr.data());
        d.aPng = PngEncodeFloor(d.aBgr.data());
        d.aTiff = TiffEncodeFloor(d.aRgb.data());
        if (d.aJpeg.empty() || d.aPng.empty() || d.aTiff.empty())
            std::abort();
        return d;
    }();
    return s_data;
}

const std::vector<std::uint8_t>& FileOf(int nFormat)
{
    const TestData& d = Data();
    return nFormat == FORMAT_JPG ? d.aJpeg : nFormat == FORMAT_PNG ? d.aPng : d.aTiff;
}

// ---- Benchmarks ------------------------------------------------------------------------

using DecodeFloorFn = MallocBuffer (*)(std::span<const std::uint8_t>);
using EncodeFloorFn = std::vector<std::uint8_t> (*)(const std::uint8_t*);

void DecodeFloor(benchmark::State& state, int nFormat, DecodeFloorFn pfnDecode, double* pFloorMs)
{
    const std::vector<std::uint8_t>& aFile = FileOf(nFormat);
    CLoopTimer timer;
    for (auto _ : state) {
        MallocBuffer pPixels = pfnDecode(aFile);
        if (!pPixels) {
            state.SkipWithError("the library refused the file");
            break;
        }
        benchmark::DoNotOptimize(pPixels.get());
    }
    *pFloorMs = timer.PerIterationMs(state);
    ReportPixels(state);
    state.counters["in_MB"] = static_cast<double>(aFile.size()) / 1e6;
}

void EncodeFloor(benchmark::State& state, EncodeFloorFn pfnEncode, bool bRgb, double* pFloorMs)
{
    const TestData& d = Data();
    const std::uint8_t* pPixels = bRgb ? d.aRgb.data() : d.aBgr.data();
    std::size_t nBytes = 0;
    CLoopTimer timer;
    for (auto _ : state) {
        const std::vector<std::uint8_t> aFile = pfnEncode(pPixels);
        if (aFile.empty()) {
            state.SkipWithError("the library failed to write");
            break;
        }
        nBytes = aFile.size();
        benchmark::DoNotOptimize(aFile.data());
    }
    *pFloorMs = timer.PerIterationMs(state);
    ReportPixels(state);
    state.counters["out_MB"] = static_cast<double>(nBytes) / 1e6;
}

// True when the kit's decode shows what the floor's shows (lossless formats: the photo).
bool SameAsFloor(const CKitImage& image, int nFormat, DecodeFloorFn pfnDecode)
{
    if (image.ImageWidth() != PHOTO_W || image.ImageHeight() != PHOTO_H ||
        image.BitsPerPixel() != 24)
        return false;
    MallocBuffer pFloor;
    const std::uint8_t* pExpected = Data().aBgr.data();
    if (nFormat == FORMAT_JPG) {
        pFloor = pfnDecode(FileOf(nFormat));
        pExpected = pFloor.get();
    }
    for (std::uint32_t r = 0; r < PHOTO_H; ++r) {
        if (std::memcmp(image.RowBits(image.KitRowFromTop(r)), pExpected + r * PHOTO_ROW_BYTES,
                        PHOTO_ROW_BYTES) != 0)
            return false;
    }
    return true;
}

void KitDecode(benchmark::State& state, int nFormat, DecodeFloorFn pfnFloor, const double* pFloorMs)
{
    const std::vector<std::uint8_t>& aFile = FileOf(nFormat);
    CKitImage last;
    CLoopTimer timer;
    for (auto _ : state) {
        CKitMemoryStream in(aFile);
        CKitImage image;
        if (!image.Decode(in, nFormat)) {
            state.SkipWithError(image.LastErrorText());
            break;
        }
        benchmark::DoNotOptimize(std::as_const(image).Pixels().first);
        // Kept for the check below: the previous one is freed here instead of this one at
        // the end of the scope, so each iteration still frees one image.
        last = std::move(image);
    }
    ReportRatio(state, timer, *pFloorMs);
    ReportPixels(state);
    if (last.HasPixels() && !SameAsFloor(last, nFormat, pfnFloor))
        state.SkipWithError("the kit's decode differs from the library's");
}

void KitEncode(benchmark::State& state, int nFormat, const double* pFloorMs)
{
    const CKitImage& image = Data().image;
    std::size_t nBytes = 0;
    CLoopTimer timer;
    for (auto _ : state) {
        CKitMemoryStream out;
        if (!image.Encode(out, nFormat)) {
            state.SkipWithError(image.LastErrorText());
            break;
        }
        nBytes = out.Data().size();
        benchmark::DoNotOptimize(out.Data().data());
    }
    ReportRatio(state, timer, *pFloorMs);
    ReportPixels(state);
    state.counters["out_MB"] = static_cast<double>(nBytes) / 1e6;
}

} // namespace

// Registration order is run order: each floor comes before what is measured against it.
BENCHMARK_CAPTURE(DecodeFloor, jpeg, FORMAT_JPG, &JpegDecodeFloor, &s_fJpegDecodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KitDecode, jpeg, FORMAT_JPG, &JpegDecodeFloor, &s_fJpegDecodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeFloor, jpeg, &JpegEncodeFloor, false, &s_fJpegEncodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KitEncode, jpeg, FORMAT_JPG, &s_fJpegEncodeFloorMs)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(DecodeFloor, png, FORMAT_PNG, &PngDecodeFloor, &s_fPngDecodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KitDecode, png, FORMAT_PNG, &PngDecodeFloor, &s_fPngDecodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeFloor, png, &PngEncodeFloor, false, &s_fPngEncodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KitEncode, png, FORMAT_PNG, &s_fPngEncodeFloorMs)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(DecodeFloor, tiff_lzw, FORMAT_TIF, &TiffDecodeFloor, &s_fTiffDecodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KitDecode, tiff_lzw, FORMAT_TIF, &TiffDecodeFloor, &s_fTiffDecodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeFloor, tiff_lzw, &TiffEncodeFloor, true, &s_fTiffEncodeFloorMs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KitEncode, tiff_lzw, FORMAT_TIF, &s_fTiffEncodeFloorMs)
    ->Unit(benchmark::kMillisecond);
