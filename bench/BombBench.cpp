// Decode time and peak memory of hostile files, built here at full size, and of every file of
// the corpus, under the kit's default memory limit. Peak memory is the most the process held
// during one decode beyond what it held before: the heap, counted by the allocator below
// (which the codec libraries call too), and the kit's pixel buffers (mapped, not allocated),
// sampled at each allocation. "ratio" is that peak over the decoded image's own bytes (pixels
// and alpha). The worst ratio over the files that decoded is printed at the end.
//
// Hostile files are expected to be refused fast and small, or decoded within the budget; the
// "ok" counter says which happened, the refusal text goes to the standard error.

#include "HostileFiles.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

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

// A placeable metafile of nSide x nSide units at 96 a inch drawing nRecords rectangles.
Bytes WmfRectangles(std::uint32_t nSide, std::uint32_t nRecords)
{
    Bytes b;
    PutU32LE(b, 0x9AC6CDD7);
    for (const std::uint32_t v : {0u, 0u, 0u, nSide, nSide, 96u})
        PutU16LE(b, v);
    PutU32LE(b, 0);
    std::uint16_t nSum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        nSum ^= static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
    PutU16LE(b, nSum);
    constexpr std::uint32_t RECT_WORDS = 7, EOF_WORDS = 3;
    PutU16LE(b, 1);
    PutU16LE(b, 9);
    PutU16LE(b, 0x0300);
    PutU32LE(b, 9 + RECT_WORDS * nRecords + EOF_WORDS);
    PutU16LE(b, 0);
    PutU32LE(b, RECT_WORDS);
    PutU16LE(b, 0);
    for (std::uint32_t i = 0; i < nRecords; ++i) {
        PutU32LE(b, RECT_WORDS);
        PutU16LE(b, 0x041B);
        const std::uint32_t n = 10 + i % (nSide / 2);
        for (const std::uint32_t v : {n, n, 10u, 10u})
            PutU16LE(b, v);
    }
    PutU32LE(b, EOF_WORDS);
    PutU16LE(b, 0);
    return b;
}

// ---- Measuring ---------------------------------------------------------------------------------

struct Measure {
    double fMs = 0;
    std::int64_t nPeak = 0;    // bytes beyond those held before the decode
    std::int64_t nDecoded = 0; // bytes of the decoded image; 0 when refused
    std::string strError;
};

Measure DecodeOnce(const Bytes& bytes, int nFormat, int nFrame)
{
    Measure m;
    CKitMemoryStream in(bytes);
    CKitImage image;
    image.SelectFrame(nFrame);
    const std::int64_t nBefore = Held();
    s_nPeak.store(nBefore);
    const auto t0 = std::chrono::steady_clock::now();
    const bool bOk = image.Decode(in, nFormat);
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    NotePeak();
    m.fMs = d.count();
    m.nPeak = s_nPeak.load() - nBefore;
    if (bOk) {
        m.nDecoded = static_cast<std::int64_t>(image.RowBytes()) * image.ImageHeight();
        if (image.HasAlpha())
            m.nDecoded += std::int64_t{image.ImageWidth()} * image.ImageHeight();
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
    state.counters["peak_MB"] = static_cast<double>(m.nPeak) / (1 << 20);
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
};

void RegisterBombs()
{
    for (const BombFile& bomb : BOMBS) {
        benchmark::RegisterBenchmark((std::string("Bomb/") + bomb.name).c_str(),
                                     [&bomb](benchmark::State& state) {
                                         const Bytes bytes = bomb.build();
                                         Measure m;
                                         for (auto _ : state)
                                             m = DecodeOnce(bytes, bomb.format, bomb.frame);
                                         Report(state, bomb.name, m);
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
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
    RegisterBombs();
    RegisterCorpus();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("worst ratio of peak memory to decoded size: %.2f (%s)\n", s_worst.fRatio,
                s_worst.strName.c_str());
    std::printf("worst ratio among decodes of 1 MiB or more: %.2f (%s)\n", s_worstLarge.fRatio,
                s_worstLarge.strName.c_str());
    return 0;
}
