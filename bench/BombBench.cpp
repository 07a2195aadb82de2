// Decode time and peak memory of hostile files, built here at full size, and of every file of
// the corpus, under the kit's default memory limit (KIT_MAX_MEMORY) and under the program's
// default budget (KitDefaultMemoryBudget(), a quarter of the machine's memory). The switch
// --budget=kit or --budget=program runs one of them (names "Bomb/kit/..." and
// "Bomb/program/..."); without it the hostile files run under both, the corpus under the kit's.
// Peak memory is the most the process held
// during one decode beyond what it held before: the heap, counted by the allocator below
// (which the codec libraries call too), and the kit's pixel buffers (mapped, not allocated),
// sampled at each allocation. "ratio" is that peak over the decoded image's own bytes (pixels
// and alpha). "rss_MB" is the most memory the decode touched (the process's peak resident set,
// reset before it), "cpu_ms" the processor time of all the process's threads. The worst ratio
// over the files that decoded is printed at the end, and a table of the hostile files: time,
// processor time, peak, the bound of twice the picture (decoded, or declared when refused) and
// 64 MB, and the result.
//
// Hostile files are expected to be refused fast and small, or decoded within the budget; the
// "ok" counter says which happened, the refusal text goes to the standard error.

#include "HostileFiles.h"
#include "imaging/CodecTable.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// ---- Counting the heap -------------------------------------------------------------------------

extern "C" {
void* __libc_malloc(std::size_t n);
void __libc_free(void* p);
void* __libc_calloc(std::size_t n, std::size_t m);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t nAlign, std::size_t n);
}

namespace
{

std::atomic<std::int64_t> s_nLive{0};
std::atomic<std::int64_t> s_nPeak{0};

// The heap and the kit's pixel buffers held now.
std::int64_t Held()
{
    return s_nLive.load() + static_cast<std::int64_t>(CKitBuffer::LiveBytes());
}

void NotePeak()
{
    const std::int64_t n = Held();
    std::int64_t nPeak = s_nPeak.load(std::memory_order_relaxed);
    while (n > nPeak && !s_nPeak.compare_exchange_weak(nPeak, n))
        ;
}

void Count(void* p)
{
    if (!p)
        return;
    s_nLive += static_cast<std::int64_t>(malloc_usable_size(p));
    NotePeak();
}

void Uncount(void* p)
{
    if (p)
        s_nLive -= static_cast<std::int64_t>(malloc_usable_size(p));
}

} // namespace

extern "C" void* malloc(std::size_t n)
{
    void* p = __libc_malloc(n);
    Count(p);
    return p;
}

extern "C" void free(void* p)
{
    Uncount(p);
    __libc_free(p);
}

extern "C" void* calloc(std::size_t n, std::size_t m)
{
    void* p = __libc_calloc(n, m);
    Count(p);
    return p;
}

extern "C" void* realloc(void* p, std::size_t n)
{
    Uncount(p);
    void* q = __libc_realloc(p, n);
    Count(q ? q : (n ? p : nullptr)); // a failed realloc leaves the old block
    return q;
}

extern "C" int posix_memalign(void** pp, std::size_t nAlign, std::size_t n)
{
    void* p = __libc_memalign(nAlign, n);
    if (!p)
        return ENOMEM;
    Count(p);
    *pp = p;
    return 0;
}

extern "C" void* aligned_alloc(std::size_t nAlign, std::size_t n)
{
    void* p = __libc_memalign(nAlign, n);
    Count(p);
    return p;
}

extern "C" void* memalign(std::size_t nAlign, std::size_t n)
{
    return aligned_alloc(nAlign, n);
}

namespace
{

using namespace vexmoor::hostile;

// ---- Hostile files at full size ----------------------------------------------------------------

// An nSide x nSide animation of one 16-bit RGBA image whose data is that of an 8 x 8 one.
Bytes MngDeep(std::uint32_t nSide)
{
    return MngOfDeepImage(nSide, nSide, Bytes((8 * 8 + 1) * 8, 0));
}

// A code stream of the kit's own, its size fields (image and one tile) set to nClaimed.
Bytes CodeStream(std::uint32_t nWritten, std::uint32_t nClaimed)
{
    CKitImage picture;
    CKitMemoryStream stream;
    if (!picture.Create(nWritten, nWritten, 24, FORMAT_JPC) || !picture.Encode(stream, FORMAT_JPC))
        return {};
    Bytes bytes(stream.Data().begin(), stream.Data().end());
    if (nClaimed != nWritten) {
        constexpr std::size_t LSIZ = 4; // after SOC and the SIZ marker
        for (const std::size_t nField : {LSIZ + 4, LSIZ + 8, LSIZ + 20, LSIZ + 24})
            SetU32BE(bytes, nField, nClaimed);
    }
    return bytes;
}

// An 8-bit RGB page in deflated tiles of nTileW x nTileH.
Bytes TiledTiff(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nTileW,
                std::uint32_t nTileH)
{
    const std::uint32_t nAcross = (nWidth + nTileW - 1) / nTileW;
    const std::uint32_t nDown = (nHeight + nTileH - 1) / nTileH;
    const Bytes tile = Deflated(Bytes(std::size_t{nTileW} * nTileH * 3, 0));
    const std::uint32_t nTiles = nAcross * nDown;
    Bytes b = {'I', 'I', 42, 0};
    PutU32LE(b, 8);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4;
    constexpr std::uint32_t ENTRIES = 11;
    const std::uint32_t nIfdEnd = 8 + 2 + ENTRIES * 12 + 4;
    const std::uint32_t nBpsAt = nIfdEnd;
    const std::uint32_t nOffsetsAt = nBpsAt + 6;
    const std::uint32_t nCountsAt = nOffsetsAt + 4 * nTiles;
    const std::uint32_t nDataAt = nCountsAt + 4 * nTiles;
    const Entry aEntries[ENTRIES] = {{256, LONG, 1, nWidth},
                                     {257, LONG, 1, nHeight},
                                     {258, SHORT, 3, nBpsAt},
                                     {259, SHORT, 1, 8},
                                     {262, SHORT, 1, 2},
                                     {277, SHORT, 1, 3},
                                     {284, SHORT, 1, 1},
                                     {322, LONG, 1, nTileW},
                                     {323, LONG, 1, nTileH},
                                     {324, LONG, nTiles, nOffsetsAt},
                                     {325, LONG, nTiles, nCountsAt}};
    PutU16LE(b, ENTRIES);
    for (const Entry& e : aEntries) {
        PutU16LE(b, e.tag);
        PutU16LE(b, e.type);
        PutU32LE(b, e.count);
        PutU32LE(b, e.value);
    }
    PutU32LE(b, 0);
    for (int i = 0; i < 3; ++i)
        PutU16LE(b, 8);
    // every tile points at the same deflated data
    for (std::uint32_t i = 0; i < nTiles; ++i)
        PutU32LE(b, nDataAt);
    for (std::uint32_t i = 0; i < nTiles; ++i)
        PutU32LE(b, static_cast<std::uint32_t>(tile.size()));
    b.insert(b.end(), tile.begin(), tile.end());
    return b;
}

// A placeable metafile of nSide x nSide units at 96 a inch holding the records given (each
// a function and its 16-bit parameters), then the end record.
struct WmfRecord {
    std::uint16_t function;
    std::vector<std::uint32_t> words;
};

Bytes Wmf(std::uint32_t nSide, const std::vector<WmfRecord>& records)
{
    Bytes b;
    PutWmfPlaceableHeader(b, nSide, nSide);
    constexpr std::uint32_t EOF_WORDS = 3;
    std::uint32_t nWords = 9 + EOF_WORDS, nLongest = EOF_WORDS;
    for (const WmfRecord& r : records) {
        nWords += 3 + static_cast<std::uint32_t>(r.words.size());
        nLongest = std::max(nLongest, 3 + static_cast<std::uint32_t>(r.words.size()));
    }
    PutU16LE(b, 1);
    PutU16LE(b, 9);
    PutU16LE(b, 0x0300);
    PutU32LE(b, nWords);
    PutU16LE(b, 1); // objects
    PutU32LE(b, nLongest);
    PutU16LE(b, 0);
    for (const WmfRecord& r : records) {
        PutU32LE(b, 3 + static_cast<std::uint32_t>(r.words.size()));
        PutU16LE(b, r.function);
        for (const std::uint32_t w : r.words)
            PutU16LE(b, w);
    }
    PutU32LE(b, EOF_WORDS);
    PutU16LE(b, 0);
    return b;
}

// nRecords rectangles: of growing sizes, or each over the whole canvas.
Bytes WmfRectangles(std::uint32_t nSide, std::uint32_t nRecords, bool bFull = false)
{
    std::vector<WmfRecord> records(nRecords);
    for (std::uint32_t i = 0; i < nRecords; ++i) {
        const std::uint32_t n = bFull ? nSide : 10 + i % (nSide / 2);
        records[i] = {0x041B, {n, n, bFull ? 0u : 10u, bFull ? 0u : 10u}};
    }
    return Wmf(nSide, records);
}

// One polygon of nPoints zigzagging across the canvas from top to bottom.
Bytes WmfPolygon(std::uint32_t nSide, std::uint32_t nPoints)
{
    WmfRecord polygon{0x0324, {nPoints}};
    for (std::uint32_t i = 0; i < nPoints; ++i) {
        polygon.words.push_back(i % 2 ? nSide : 0);
        polygon.words.push_back(static_cast<std::uint32_t>(std::uint64_t{i} * nSide / nPoints));
    }
    return Wmf(nSide, {polygon});
}

// nGlyphs capitals in one text record, nHeight units high, in the default face.
Bytes WmfText(std::uint32_t nSide, std::uint32_t nGlyphs, std::uint32_t nHeight)
{
    // LOGFONT: height, width, escapement, orientation, weight, byte fields, "Arial".
    WmfRecord font{0x02FB,
                   {nHeight, 0, 0, 0, 400, 0, 0, 0, 0, 'A' | 'r' << 8, 'i' | 'a' << 8, 'l'}};
    WmfRecord text{0x0521, {nGlyphs}};
    for (std::uint32_t i = 0; i < nGlyphs; i += 2)
        text.words.push_back('H' | (i + 1 < nGlyphs ? 'H' << 8 : 0));
    text.words.push_back(10); // y
    text.words.push_back(10); // x
    return Wmf(nSide, {font, {0x012D, {0}}, text});
}

// ---- Measuring ---------------------------------------------------------------------------------

struct Measure {
    double fMs = 0;
    double fCpuMs = 0;          // processor time of every thread of the process
    std::int64_t nPeak = 0;     // bytes beyond those held before the decode
    std::int64_t nRssPeak = 0;  // bytes touched beyond the resident set before the decode
    std::int64_t nDecoded = 0;  // bytes of the decoded image; 0 when refused
    std::int64_t nDeclared = 0; // bytes of the picture the header declares, where it tells
    std::string strError;
    std::string strWarning;
};

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0) +
           (static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::int64_t StatusBytes(const char* szField)
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    const std::string strPrefix = std::string(szField) + ":";
    while (std::getline(status, strLine)) {
        if (strLine.rfind(strPrefix, 0) == 0)
            return std::atoll(strLine.c_str() + strPrefix.size()) * 1024;
    }
    return 0;
}

// Sets the peak resident set back to the resident set now, so VmHWM shows this decode's peak.
void ResetRssPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

Measure DecodeOnce(const Bytes& bytes, int nFormat, int nFrame)
{
    Measure m;
    CKitMemoryStream in(bytes);
    CKitImage image;
    image.SelectFrame(nFrame);
    // What the header declares, where the codec reads headers alone (else 0).
    const CodecEntry* pCodec = FindCodec(nFormat);
    KitImageInfo declared;
    CKitMemoryStream head(bytes);
    if (pCodec && pCodec->readHeader && image.ReadInfo(head, nFormat, declared))
        m.nDeclared =
            static_cast<std::int64_t>(KitRowBytes(declared.width, declared.bpp)) * declared.height +
            (declared.alpha ? std::int64_t{declared.width} * declared.height : 0);
    KitReleaseFreedHeap();
    ResetRssPeak();
    const std::int64_t nRssBefore = StatusBytes("VmRSS");
    const std::int64_t nBefore = Held();
    s_nPeak.store(nBefore);
    const double fCpu0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    const bool bOk = image.Decode(in, nFormat);
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    m.fCpuMs = CpuMs() - fCpu0;
    NotePeak();
    m.nRssPeak = std::max<std::int64_t>(0, StatusBytes("VmHWM") - nRssBefore);
    m.fMs = d.count();
    m.nPeak = s_nPeak.load() - nBefore;
    if (bOk) {
        m.nDecoded = static_cast<std::int64_t>(image.RowBytes()) * image.ImageHeight();
        if (image.HasAlpha())
            m.nDecoded += std::int64_t{image.ImageWidth()} * image.ImageHeight();
        m.strWarning = image.WarningText();
    } else {
        m.strError = image.LastErrorText();
    }
    return m;
}

struct Worst {
    double fRatio = 0;
    std::string strName;
};
Worst s_worst;
// Tables and buffers of fixed size dwarf a tiny picture; the worst ratio that matters is
// among pictures of at least this size.
constexpr std::int64_t LARGE_DECODE_BYTES = 1 << 20;
Worst s_worstLarge;

void Report(benchmark::State& state, const std::string& strName, const Measure& m)
{
    state.SetIterationTime(m.fMs / 1000.0);
    state.counters["ms"] = m.fMs;
    state.counters["cpu_ms"] = m.fCpuMs;
    state.counters["peak_MB"] = static_cast<double>(m.nPeak) / (1 << 20);
    state.counters["rss_MB"] = static_cast<double>(m.nRssPeak) / (1 << 20);
    state.counters["ok"] = m.nDecoded > 0 ? 1 : 0;
    if (m.nDecoded > 0) {
        const double fRatio = static_cast<double>(m.nPeak) / static_cast<double>(m.nDecoded);
        state.counters["ratio"] = fRatio;
        if (fRatio > s_worst.fRatio)
            s_worst = Worst{fRatio, strName};
        if (m.nDecoded >= LARGE_DECODE_BYTES && fRatio > s_worstLarge.fRatio)
            s_worstLarge = Worst{fRatio, strName};
    } else {
        std::fprintf(stderr, "%s: %s\n", strName.c_str(), m.strError.c_str());
    }
}

// A code stream of nSide x nSide noise in three components, coded without loss: as much code
// for its size as a picture can have.
Bytes NoiseCodeStream(std::uint32_t nSide)
{
    CKitImage picture;
    if (!picture.Create(nSide, nSide, 24, FORMAT_JPC))
        return {};
    std::uint32_t nState = 1;
    for (std::uint32_t y = 0; y < nSide; ++y) {
        std::uint8_t* pRow = picture.RowBits(y);
        for (std::uint32_t i = 0; i < nSide * 3; ++i) {
            nState = nState * 1664525u + 1013904223u;
            pRow[i] = static_cast<std::uint8_t>(nState >> 24);
        }
    }
    CKitMemoryStream out;
    if (!picture.Encode(out, FORMAT_JPC))
        return {};
    return Bytes(out.Data().begin(), out.Data().end());
}

struct BombFile {
    const char* name;
    int format;
    int frame;
    Bytes (*build)();
};

const BombFile BOMBS[] = {
    {"jpeg_scan_bomb_8192", FORMAT_JPG, 0, [] { return JpegScanBomb(8192, 498); }},
    {"jpeg_scan_bomb_4096", FORMAT_JPG, 0, [] { return JpegScanBomb(4096, 650); }},
    {"jpeg_progressive_cmyk_9400", FORMAT_JPG, 0, [] { return JpegClaiming(9400, true, true); }},
    {"jpeg_progressive_colour_9400", FORMAT_JPG, 0, [] { return JpegClaiming(9400, true, false); }},
    {"jpeg2000_claiming_9400", FORMAT_JPC, 0, [] { return CodeStream(16, 9400); }},
    {"jpeg2000_3000", FORMAT_JPC, 0, [] { return CodeStream(3000, 3000); }},
    {"gif_previous_16384", FORMAT_GIF, 1,
     [] {
         return Gif(16384, 16384, {{1, 1, 1}, {16384, 16384, 3}});
     }},
    {"gif_100000_tiny_frames", FORMAT_GIF, 99999,
     [] {
         return Gif(64, 64, std::vector<GifFrame>(100000, {1, 1, 1}));
     }},
    {"gif_100000_full_frames", FORMAT_GIF, 99999,
     [] {
         return Gif(1024, 1024, std::vector<GifFrame>(100000, {1024, 1024, 1}));
     }},
    {"mng_deep_9400", FORMAT_MNG, 0, [] { return MngDeep(9400); }},
    {"tiff_one_tile_row_9000x9900", FORMAT_TIF, 0, [] { return TiledTiff(9000, 9900, 16, 9904); }},
    {"tiff_tiles_9000x9900", FORMAT_TIF, 0, [] { return TiledTiff(9000, 9900, 512, 512); }},
    {"wmf_200000_records", FORMAT_WMF, 0, [] { return WmfRectangles(1000, 200000); }},
    {"wmf_1000000_records", FORMAT_WMF, 0, [] { return WmfRectangles(4000, 1000000); }},
    {"wmf_200_canvas_rectangles", FORMAT_WMF, 0, [] { return WmfRectangles(4000, 200, true); }},
    {"wmf_2000_canvas_rectangles", FORMAT_WMF, 0, [] { return WmfRectangles(4000, 2000, true); }},
    {"wmf_polygon_16000_points", FORMAT_WMF, 0, [] { return WmfPolygon(4000, 16000); }},
    {"wmf_5000_glyphs_15000_high", FORMAT_WMF, 0, [] { return WmfText(4000, 5000, 15000); }},
    {"jpeg2000_flat_9400", FORMAT_JPC, 0, [] { return Jpeg2000Flat(9400, 9400, 3, 0); }},
    {"jpeg2000_flat_tiles_9400", FORMAT_JPC, 0, [] { return Jpeg2000Flat(9400, 9400, 3, 1024); }},
    // The largest JPEG 2000 pictures the work budget pays for: flat, and full of code.
    {"jpeg2000_claiming_6650", FORMAT_JPC, 0, [] { return CodeStream(16, 6650); }},
    {"jpeg2000_flat_6650", FORMAT_JPC, 0, [] { return Jpeg2000Flat(6650, 6650, 3, 0); }},
    {"jpeg2000_flat_tiles_6550", FORMAT_JPC, 0, [] { return Jpeg2000Flat(6550, 6550, 3, 1024); }},
    {"jpeg2000_noise_2000", FORMAT_JPC, 0, [] { return NoiseCodeStream(2000); }},
    // Many tiny tiles, which cost the library more than their samples; then the most tiles
    // of 64 x 64 and of 32 x 32 in three components that the work budget pays for.
    {"jpeg2000_16384_tiles_1", FORMAT_JPC, 0, [] { return Jpeg2000Flat(2048, 2048, 1, 16); }},
    {"jpeg2000_16384_tiles_3", FORMAT_JPC, 0, [] { return Jpeg2000Flat(2048, 2048, 3, 16); }},
    {"jpeg2000_4096_tiles_3", FORMAT_JPC, 0, [] { return Jpeg2000Flat(2048, 2048, 3, 32); }},
    {"jpeg2000_3844_tiles_1", FORMAT_JPC, 0, [] { return Jpeg2000Flat(3968, 3968, 1, 64); }},
    {"jpeg2000_1369_tiles_3", FORMAT_JPC, 0, [] { return Jpeg2000Flat(1184, 1184, 3, 32); }},
    {"gif_interlaced_65535_on_16", FORMAT_GIF, 0,
     [] {
         return Gif(16, 16, {{65535, 65535, 1, true}});
     }},
    {"tiff_lab_89478485x1", FORMAT_TIF, 0, [] { return StripTiff(89478485, 1, 8, 3); }},
    {"tiff_65532_extra_samples", FORMAT_TIF, 0, [] { return StripTiff(4000, 1, 2, 65535); }},
    // ---- GIF, metafile and icon files with all of their data ----
    // A 1-bit screen of 16384 x 16384 drawn over by a frame disposing to previous (with a
    // transparent index, or over a first frame that leaves the screen clear), shown as its last
    // frame and as the one before a last.
    {"gif_1bit_previous_16384", FORMAT_GIF, 1,
     [] {
         return GifFilled(16384, 16384, {{1, 1, 1}, {16384, 16384, 3}});
     }},
    {"gif_1bit_previous_transparent_16384", FORMAT_GIF, 0,
     [] {
         return GifFilled(16384, 16384, {{16384, 16384, 3, false, 0}});
     }},
    {"gif_1bit_previous_16384_then_more", FORMAT_GIF, 2,
     [] {
         return GifFilled(16384, 16384, {{1, 1, 1}, {16384, 16384, 3}, {1, 1, 1}});
     }},
    // Two interlaced frames of 65535 x 65535 over a 1024 x 1024 screen, as the first and the
    // second page.
    {"gif_interlaced_filled_65535_on_1024_page_0", FORMAT_GIF, 0,
     [] {
         return GifFilled(1024, 1024, {{65535, 65535, 1, true}, {65535, 65535, 1, true}});
     }},
    {"gif_interlaced_filled_65535_on_1024_page_1", FORMAT_GIF, 1,
     [] {
         return GifFilled(1024, 1024, {{65535, 65535, 1, true}, {65535, 65535, 1, true}});
     }},
    // The largest screen with one 1 x 1 frame: clear but for a pixel, with no transparent
    // index, and with one past the table.
    {"gif_65535_screen_one_pixel", FORMAT_GIF, 0,
     [] {
         return Gif(65535, 65535, {{1, 1, 1}});
     }},
    {"gif_65535_screen_one_pixel_transparent_200", FORMAT_GIF, 0,
     [] {
         return Gif(65535, 65535, {{1, 1, 1, false, 200}});
     }},
    {"wmf_2000_rectangles_over_4000", FORMAT_WMF, 0,
     [] { return WmfCanvasRectangles(4000, 2000); }},
    // A 1-bit icon claiming 32 x 1073741823 pixels over 102 bytes.
    {"ico_1bit_32x1073741823", FORMAT_ICO, 0, [] { return IcoClaiming(32, 0x3FFFFFFF); }},
};

// ---- Pictures declared far beyond their files -------------------------------------------------

// Headers asking for 30000 x 30000 or 65500 x 65500 over a few bytes, and the progressive
// picture whose scans come back hundreds of times.
const BombFile DECLARED_BEYOND_THEIR_FILES[] = {
    {"jpeg_498_scans_8192", FORMAT_JPG, 0, [] { return JpegManyScans8192(); }},
    {"jpeg_claiming_30000", FORMAT_JPG, 0, [] { return JpegClaiming(30000, false, false); }},
    {"jpeg_progressive_claiming_30000", FORMAT_JPG, 0,
     [] { return JpegClaiming(30000, true, false); }},
    {"jpeg_claiming_65500", FORMAT_JPG, 0, [] { return JpegClaiming(65500, false, false); }},
    {"pnm_p6_claiming_30000", FORMAT_PNM, 0, [] { return PnmClaiming('6', 30000, 30000, 90000); }},
    {"pnm_p5_claiming_65500", FORMAT_PNM, 0, [] { return PnmClaiming('5', 65500, 65500, 65500); }},
    {"pnm_p4_claiming_65500", FORMAT_PNM, 0, [] { return PnmClaiming('4', 65500, 65500, 100); }},
    {"png_claiming_30000", FORMAT_PNG, 0, [] { return PngClaimingRows(30000, 30000, 2, 1); }},
    {"png_rgba_claiming_30000", FORMAT_PNG, 0, [] { return PngClaimingRows(30000, 30000, 6, 1); }},
    {"png_grey_claiming_65500", FORMAT_PNG, 0, [] { return PngClaimingRows(65500, 65500, 0, 1); }},
};

// ---- Running them ------------------------------------------------------------------------------

struct Budget {
    const char* name;
    std::uint64_t (*limit)();
};
const Budget BUDGETS[] = {{"kit", [] { return KIT_MAX_MEMORY; }},
                          {"program", [] { return KitDefaultMemoryBudget(); }}};

// One hostile file's row of the table printed at the end.
struct Row {
    std::string strName;
    Measure m;
};
std::vector<Row> s_aRows;

void RegisterBomb(const BombFile& bomb, const Budget& budget)
{
    const std::string strName = std::string(budget.name) + "/" + bomb.name;
    benchmark::RegisterBenchmark(("Bomb/" + strName).c_str(),
                                 [&bomb, &budget, strName](benchmark::State& state) {
                                     const Bytes bytes = bomb.build();
                                     const std::uint64_t nLimitBefore = KitMemoryLimit();
                                     SetKitMemoryLimit(budget.limit());
                                     Measure m;
                                     for (auto _ : state)
                                         m = DecodeOnce(bytes, bomb.format, bomb.frame);
                                     SetKitMemoryLimit(nLimitBefore);
                                     Report(state, strName, m);
                                     s_aRows.push_back(Row{strName, m});
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterBombs(const char* szBudget)
{
    for (const Budget& budget : BUDGETS) {
        if (szBudget && std::strcmp(szBudget, budget.name) != 0)
            continue;
        for (const BombFile& bomb : BOMBS)
            RegisterBomb(bomb, budget);
        for (const BombFile& bomb : DECLARED_BEYOND_THEIR_FILES)
            RegisterBomb(bomb, budget);
    }
}

void PrintTable()
{
    if (s_aRows.empty())
        return;
    std::printf("\n%-48s %9s %9s %9s %9s %9s  %s\n", "hostile file (budget/name)", "ms", "cpu ms",
                "peak MB", "bound MB", "rss MB", "result");
    for (const Row& row : s_aRows) {
        const Measure& m = row.m;
        // Twice the picture decoded, or for a refusal the one declared, and 64 MB.
        const double fBound =
            (2.0 * static_cast<double>(m.nDecoded > 0 ? m.nDecoded : m.nDeclared) + (64 << 20)) /
            (1 << 20);
        const std::string strResult =
            m.nDecoded > 0 ? (m.strWarning.empty() ? "decoded" : "decoded: " + m.strWarning)
                           : "refused: " + m.strError;
        std::printf("%-48s %9.0f %9.0f %9.1f %9.1f %9.1f  %s\n", row.strName.c_str(), m.fMs,
                    m.fCpuMs, static_cast<double>(m.nPeak) / (1 << 20), fBound,
                    static_cast<double>(m.nRssPeak) / (1 << 20), strResult.c_str());
    }
}

// The corpus rows, read from its manifest: path, then the format code.
void RegisterCorpus()
{
    const std::string strDir = VEXMOOR_CORPUS_DIR;
    std::ifstream manifest(strDir + "/MANIFEST.tsv");
    std::string strLine;
    std::getline(manifest, strLine); // the column names
    while (std::getline(manifest, strLine)) {
        std::istringstream row(strLine);
        std::string strPath, strFormat;
        if (!std::getline(row, strPath, '\t') || !std::getline(row, strFormat, '\t'))
            continue;
        const int nFormat = std::atoi(strFormat.c_str());
        benchmark::RegisterBenchmark(("Corpus/" + strPath).c_str(),
                                     [strDir, strPath, nFormat](benchmark::State& state) {
                                         std::ifstream file(strDir + "/" + strPath,
                                                            std::ios::binary);
                                         const Bytes bytes((std::istreambuf_iterator<char>(file)),
                                                           std::istreambuf_iterator<char>());
                                         Measure m;
                                         for (auto _ : state)
                                             m = DecodeOnce(bytes, nFormat, 0);
                                         Report(state, strPath, m);
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The heap as the programs set it up, so the figures are theirs.
    KitKeepFreedHeapForDecodes();
    // Our own switch goes before the library sees the arguments.
    const char* szBudget = nullptr;
    int nArgs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--budget=", 9) == 0)
            szBudget = argv[i] + 9;
        else
            argv[nArgs++] = argv[i];
    }
    argc = nArgs;
    if (szBudget && std::strcmp(szBudget, "kit") != 0 && std::strcmp(szBudget, "program") != 0) {
        std::fprintf(stderr, "--budget takes kit or program\n");
        return 2;
    }
    RegisterBombs(szBudget);
    RegisterCorpus();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    std::printf("worst ratio of peak memory to decoded size: %.2f (%s)\n", s_worst.fRatio,
                s_worst.strName.c_str());
    std::printf("worst ratio among decodes of 1 MiB or more: %.2f (%s)\n", s_worstLarge.fRatio,
                s_worstLarge.strName.c_str());
    return 0;
}
