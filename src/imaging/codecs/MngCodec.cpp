// MNG and JNG through libmng: the library plays the animation onto a BGRA canvas we own,
// with a virtual clock, and we keep the canvas as it stands after the chosen frame.
// The encoder writes a single-frame MNG by hand (MHDR, one embedded PNG image, MEND).

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitTexts.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <vector>

// Last: libmng's headers pull in jpeglib.h, which needs <cstdio> before it.
#include <libmng.h>

namespace
{

constexpr std::array<std::uint8_t, 8> MNG_SIGNATURE = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 8> JNG_SIGNATURE = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A hostile file can loop for ever (TERM, LOOP) or show frames that change nothing; both
// bounds stop the playback well before it costs more than a long legitimate animation.
constexpr int MNG_MAX_FRAMES = 10000;
constexpr int MNG_MAX_RESUMES = 4 * MNG_MAX_FRAMES;
// LOOP chunks are replayed by libmng without a callback between iterations, so an empty
// loop of two billion turns would spin for minutes; nested counts are clamped to this product.
constexpr std::uint32_t MNG_MAX_LOOP_TURNS = MNG_MAX_FRAMES;
constexpr std::uint32_t MNG_MAX_LOOP_BYTES = 4096;
// Canvas lines handed out over the whole playback, in canvas heights, at most; the work
// budget may allow fewer.
constexpr std::uint64_t MNG_MAX_CANVAS_PASSES = 2 * MNG_MAX_FRAMES;
// What libmng and the canvas may hold beyond the bytes of the picture the header declares.
constexpr std::uint64_t MNG_LIBRARY_MARGIN = std::uint64_t{64} << 20;

// libmng keeps its own copies of the embedded images (up to 8 bytes a pixel for 16-bit
// samples with alpha); they and our canvas come out of the decode budget's memory.
constexpr char MNG_OVER_BUDGET[] =
    "MNG: the library needs more than the memory limit allows (%llu MB)";

bool HasSignature(std::span<const std::uint8_t> head, const std::array<std::uint8_t, 8>& sig)
{
    return head.size() >= sig.size() && std::memcmp(head.data(), sig.data(), sig.size()) == 0;
}

// The memory callbacks of libmng get no handle, so the budget of the decode under way is
// reached through this pointer, set for the lifetime of one library handle.
// It also keeps every block the library holds, since libmng leaves some row buffers behind
// on a few error paths; whatever is left when the decode ends is freed here.
struct MngMemory {
    MngMemory() = default;
    MngMemory(const MngMemory&) = delete;
    MngMemory& operator=(const MngMemory&) = delete;
    ~MngMemory()
    {
        for (void* p : live)
            std::free(p);
    }
    // Takes n bytes out of the budget; false, remembering why, when they do not fit.
    bool Take(std::uint64_t n)
    {
        if (n > nBudget - nUsed) {
            bRefused = true;
            return false;
        }
        nUsed += n;
        return true;
    }
    std::uint64_t nBudget = 0;
    std::uint64_t nUsed = 0;
    bool bRefused = false; // a block was refused for the budget, not by the system
    std::unordered_set<void*> live;
};
thread_local MngMemory* s_pMemory = nullptr;

class CMngMemoryScope
{
public:
    explicit CMngMemoryScope(MngMemory& memory) : m_pSaved(s_pMemory) { s_pMemory = &memory; }
    ~CMngMemoryScope() { s_pMemory = m_pSaved; }
    CMngMemoryScope(const CMngMemoryScope&) = delete;
    CMngMemoryScope& operator=(const CMngMemoryScope&) = delete;

private:
    MngMemory* m_pSaved;
};

// libmng expects zeroed blocks.
mng_ptr MNG_DECL MngAlloc(mng_size_t nLen)
{
    MngMemory* pMemory = s_pMemory;
    if (!pMemory || nLen == 0 || !pMemory->Take(nLen))
        return nullptr;
    void* p = std::calloc(1, nLen);
    if (p) {
        try {
            pMemory->live.insert(p);
            return p;
        } catch (const std::bad_alloc&) {
            std::free(p);
        }
    }
    pMemory->nUsed -= nLen;
    return nullptr;
}

void MNG_DECL MngFree(mng_ptr p, mng_size_t nLen)
{
    if (!p)
        return;
    if (MngMemory* pMemory = s_pMemory) {
        pMemory->live.erase(p);
        pMemory->nUsed -= nLen <= pMemory->nUsed ? nLen : pMemory->nUsed;
    }
    std::free(p);
}

struct MngCloser {
    void operator()(std::remove_pointer_t<mng_handle>* h) const
    {
        mng_handle hCopy = h;
        mng_cleanup(&hCopy);
    }
};
using MngHandle = std::unique_ptr<std::remove_pointer_t<mng_handle>, MngCloser>;

constexpr std::uint32_t ChunkId(const char (&sz)[5])
{
    return (std::uint32_t{static_cast<std::uint8_t>(sz[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(sz[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(sz[2])} << 8) |
           static_cast<std::uint8_t>(sz[3]);
}

// Hands the stream to libmng chunk by chunk, passing everything through unchanged except the
// iteration counts of LOOP chunks, which it clamps so that nested loops cannot multiply into
// billions of silent turns. A LOOP whose CRC was already wrong stays wrong.
class CMngChunkReader
{
public:
    // Room for the longest LOOP and the deepest nesting (one entry a level) up front, so the
    // reads inside libmng's callbacks never allocate.
    explicit CMngChunkReader(CKitStream& in) : m_in(in)
    {
        m_aPending.reserve(8 + MNG_MAX_LOOP_BYTES + 4);
        m_aTurns.reserve(256);
    }

    // True once a LOOP chunk too long to check was met; the reader then gives no more bytes.
    bool Refused() const { return m_bRefused; }

    std::size_t Read(std::uint8_t* pDst, std::size_t n)
    {
        std::size_t nDone = 0;
        while (nDone < n && !m_bRefused) {
            if (m_nPendingPos < m_nPending) {
                const std::size_t k = std::min(n - nDone, m_nPending - m_nPendingPos);
                std::memcpy(pDst + nDone, m_aPending.data() + m_nPendingPos, k);
                m_nPendingPos += k;
                nDone += k;
            } else if (m_nPassLeft > 0) {
                const std::size_t nWant =
                    static_cast<std::size_t>(std::min<std::uint64_t>(n - nDone, m_nPassLeft));
                const std::size_t k = m_in.Read(pDst + nDone, nWant);
                m_nPassLeft -= k;
                nDone += k;
                if (k < nWant)
                    break; // end of the file
            } else if (!NextChunk()) {
                break;
            }
        }
        return nDone;
    }

private:
    // Loads the signature or the next chunk's header (and a LOOP's whole body) into m_aPending.
    bool NextChunk()
    {
        m_nPendingPos = 0;
        if (!m_bSignatureDone) {
            m_bSignatureDone = true;
            m_aPending.resize(8);
            m_nPending = m_in.Read(m_aPending.data(), 8);
            return m_nPending > 0;
        }
        m_aPending.resize(8);
        m_nPending = m_in.Read(m_aPending.data(), 8);
        if (m_nPending < 8)
            return m_nPending > 0;
        const std::uint32_t nLen = LoadU32BE(m_aPending.data());
        const std::uint32_t nType = LoadU32BE(m_aPending.data() + 4);
        if (nType != ChunkId("LOOP") && nType != ChunkId("ENDL")) {
            m_nPassLeft = std::uint64_t{nLen} + 4; // data and CRC
            return true;
        }
        // Signal numbers make a LOOP longer, but never legitimately this long; one we could
        // not clamp must not reach the library.
        if (nLen > MNG_MAX_LOOP_BYTES) {
            m_bRefused = true;
            m_nPending = 0;
            return false;
        }
        m_aPending.resize(8 + std::size_t{nLen} + 4);
        m_nPending += m_in.Read(m_aPending.data() + 8, std::size_t{nLen} + 4);
        if (m_nPending == m_aPending.size() && nLen >= 1)
            Adjust(nType, nLen);
        return true;
    }

    void Adjust(std::uint32_t nType, std::uint32_t nLen)
    {
        std::uint8_t* pData = m_aPending.data() + 8;
        const std::uint8_t nLevel = pData[0];
        // Loops at this level or deeper have ended (ENDL) or are being replaced (LOOP).
        while (!m_aTurns.empty() && m_aTurns.back().level >= nLevel)
            m_aTurns.pop_back();
        if (nType != ChunkId("LOOP") || nLen < 5)
            return;
        std::uint64_t nOuter = 1;
        for (const LoopTurns& loop : m_aTurns)
            nOuter *= loop.turns; // stays <= MNG_MAX_LOOP_TURNS by construction
        const std::uint32_t nAllowed =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(1, MNG_MAX_LOOP_TURNS / nOuter));
        const bool bCrcOk = crc32(0, m_aPending.data() + 4, 4 + nLen) == LoadU32BE(pData + nLen);
        bool bChanged = false;
        auto clamp = [&](std::size_t nOffset) {
            if (nOffset + 4 <= nLen && LoadU32BE(pData + nOffset) > nAllowed) {
                StoreU32BE(pData + nOffset, nAllowed);
                bChanged = true;
            }
        };
        clamp(1);  // iteration count
        clamp(6);  // iteration minimum, after the termination condition byte
        clamp(10); // iteration maximum
        m_aTurns.push_back(
            {nLevel, std::max<std::uint32_t>(1, std::min(LoadU32BE(pData + 1), nAllowed))});
        if (bChanged && bCrcOk)
            StoreU32BE(pData + nLen,
                       static_cast<std::uint32_t>(crc32(0, m_aPending.data() + 4, 4 + nLen)));
    }

    struct LoopTurns {
        std::uint8_t level;
        std::uint32_t turns;
    };

    CKitStream& m_in;
    std::vector<std::uint8_t> m_aPending = std::vector<std::uint8_t>(8);
    std::size_t m_nPending = 0;
    std::size_t m_nPendingPos = 0;
    std::uint64_t m_nPassLeft = 0;
    bool m_bSignatureDone = false;
    bool m_bRefused = false;
    std::vector<LoopTurns> m_aTurns;
};

// Everything the callbacks of one decode share.
struct MngDecodeState {
    CMngChunkReader* pReader = nullptr;
    CKitImage decoded;
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    std::vector<std::uint8_t> aCanvas; // BGRA, top row first, as libmng draws it
    std::vector<std::uint8_t> aSpareLine;
    std::uint64_t nLinesServed = 0;
    std::uint64_t nLineBudget = 0;
    std::uint32_t nClock = 0; // virtual milliseconds; the playback never really waits
    int nWanted = 0;
    int nFrames = 0;
    bool bRefreshPending = false;
    bool bMendSeen = false;
    bool bStop = false;
    bool bCaptured = false;
    bool bHaveText = false;
    char szError[200] = {};
};

MngDecodeState& State(mng_handle h)
{
    return *static_cast<MngDecodeState*>(mng_get_userdata(h));
}

void SetError(MngDecodeState& st, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
void SetError(MngDecodeState& st, const char* szFormat, ...)
{
    if (st.bHaveText)
        return; // the first reason is the useful one
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(st.szError, sizeof st.szError, szFormat, args);
    va_end(args);
    st.bHaveText = true;
}

mng_bool MNG_DECL MngOpenStream(mng_handle)
{
    return MNG_TRUE;
}

mng_bool MNG_DECL MngCloseStream(mng_handle)
{
    return MNG_TRUE;
}

mng_bool MNG_DECL MngReadData(mng_handle h, mng_ptr pBuf, mng_uint32 nLen, mng_uint32p pRead)
{
    MngDecodeState& st = State(h);
    *pRead = static_cast<mng_uint32>(st.pReader->Read(static_cast<std::uint8_t*>(pBuf), nLen));
    if (st.pReader->Refused()) {
        SetError(st, "MNG: LOOP chunk longer than %u bytes", MNG_MAX_LOOP_BYTES);
        return MNG_FALSE;
    }
    return MNG_TRUE; // a short read is the end of the file; libmng reports it
}

// What a library return code means to the person who opened the file; null for codes that
// have no plainer words than their number.
const char* MngCause(mng_retcode nCode)
{
    struct Cause {
        mng_retcode code;
        const char* text;
    };
    static constexpr Cause CAUSES[] = {
        {MNG_OUTOFMEMORY, "out of memory"},
        {MNG_UNEXPECTEDEOF, "the file ends early"},
        {MNG_NEEDMOREDATA, "the file ends early"},
        {MNG_ZLIBERROR, "the compressed image data is damaged"},
        {MNG_JPEGERROR, "the JPEG image data is damaged"},
        {MNG_INVALIDSIG, "the file does not start with a MNG or JNG signature"},
        {MNG_INVALIDCRC, "a chunk's checksum is wrong"},
        {MNG_INVALIDLENGTH, "a chunk is larger than the file"},
        {MNG_SEQUENCEERROR, "the chunks are out of order"},
        {MNG_CHUNKNOTALLOWED, "a chunk stands where it is not allowed"},
        {MNG_MULTIPLEERROR, "a chunk that may occur once occurs again"},
        {MNG_PLTEMISSING, "the palette is missing"},
        {MNG_IDATMISSING, "the image data is missing"},
        {MNG_INVALIDBITDEPTH, "the bit depth is invalid"},
        {MNG_INVALIDCOLORTYPE, "the colour type is invalid"},
        {MNG_NOTENOUGHIDAT, "the image data ends early"},
        {MNG_TOOMUCHIDAT, "there is more image data than the image holds"},
        {MNG_PLTEINDEXERROR, "a palette index is out of range"},
        {MNG_MNGTOOCOMPLEX, "the animation is too complex"},
    };
    for (const Cause& cause : CAUSES) {
        if (cause.code == nCode)
            return cause.text;
    }
    return nullptr;
}

mng_bool MNG_DECL MngError(mng_handle h, mng_int32 nCode, mng_int8 nSeverity, mng_chunkid nChunk,
                           mng_uint32, mng_int32, mng_int32, mng_pchar szText)
{
    MngDecodeState& st = State(h);
    if (nSeverity <= 2)
        return MNG_TRUE; // recoverable warnings (a bad ancillary CRC, say): go on quietly
    const char* szCause = MngCause(nCode);
    const char* szWhat = szCause ? szCause : (szText && *szText ? szText : "decoding failed");
    if (nChunk != 0) {
        const char aName[5] = {static_cast<char>(nChunk >> 24), static_cast<char>(nChunk >> 16),
                               static_cast<char>(nChunk >> 8), static_cast<char>(nChunk), 0};
        bool bPrintable = true;
        for (int i = 0; i < 4; ++i)
            bPrintable = bPrintable && aName[i] >= 0x20 && aName[i] < 0x7F;
        if (bPrintable) {
            if (szCause)
                SetError(st, "MNG: %s (chunk %s)", szWhat, aName);
            else
                SetError(st, "MNG: %s (chunk %s, code %d)", szWhat, aName, static_cast<int>(nCode));
            return MNG_FALSE;
        }
    }
    if (szCause)
        SetError(st, "MNG: %s", szWhat);
    else
        SetError(st, "MNG: %s (code %d)", szWhat, static_cast<int>(nCode));
    return MNG_FALSE;
}

mng_bool MNG_DECL MngProcessHeader(mng_handle h, mng_uint32 nWidth, mng_uint32 nHeight)
{
    MngDecodeState& st = State(h);
    if (st.nWidth != 0) {
        SetError(st, "MNG: a second header (%ux%u)", nWidth, nHeight);
        return MNG_FALSE;
    }
    // Create applies the memory limit before any canvas exists.
    if (!st.decoded.Create(nWidth, nHeight, 24, FORMAT_MNG)) {
        SetError(st, "%s", st.decoded.LastErrorText());
        return MNG_FALSE;
    }
    std::size_t nCanvas = 0;
    if (!CheckedMul<std::size_t>(std::size_t{nWidth} * 4, nHeight, nCanvas)) {
        SetError(st, "%s", TEXT_MAX_MEMORY);
        return MNG_FALSE;
    }
    // The canvas libmng composes on is held beside the image, like the library's own buffers.
    // All of them together may hold as much as the picture the header declares and a margin,
    // whatever the memory limit: the decode then holds at most twice its picture and the margin.
    std::uint64_t nPictureBytes = 0;
    if (s_pMemory && CheckedMul<std::uint64_t>(std::uint64_t{nWidth} * 3, nHeight, nPictureBytes))
        s_pMemory->nBudget = std::min(s_pMemory->nBudget, nPictureBytes + MNG_LIBRARY_MARGIN);
    if (s_pMemory && !s_pMemory->Take(nCanvas)) {
        SetError(st, MNG_OVER_BUDGET, static_cast<unsigned long long>(s_pMemory->nBudget >> 20));
        return MNG_FALSE;
    }
    try {
        st.aCanvas.assign(nCanvas, 0);
        st.aSpareLine.assign(std::size_t{nWidth} * 4, 0);
    } catch (const std::bad_alloc&) {
        SetError(st, "%s", TEXT_NO_MEMORY);
        return MNG_FALSE;
    }
    st.nWidth = nWidth;
    st.nHeight = nHeight;
    // Every canvas line handed out is a row of pixels drawn: the work budget of the canvas the
    // header declares pays for them, and never fewer than one canvas.
    st.nLineBudget = std::min<std::uint64_t>(
        MNG_MAX_CANVAS_PASSES * nHeight,
        std::max<std::uint64_t>(
            nHeight, KitDecodeBudgetFor(std::uint64_t{nWidth} * nHeight * 3).work / nWidth));
    if (mng_set_canvasstyle(h, MNG_CANVAS_BGRA8) != MNG_NOERROR) {
        SetError(st, "MNG: the canvas style was refused");
        return MNG_FALSE;
    }
    return MNG_TRUE;
}

mng_ptr MNG_DECL MngCanvasLine(mng_handle h, mng_uint32 nLine)
{
    MngDecodeState& st = State(h);
    if (nLine >= st.nHeight || st.aCanvas.empty())
        return st.aSpareLine.empty() ? nullptr : st.aSpareLine.data();
    // Drawing that never reaches a frame boundary still has to end; refresh stops it.
    ++st.nLinesServed;
    return st.aCanvas.data() + std::size_t{nLine} * st.nWidth * 4;
}

// The canvas as it stands becomes the decoded image: 24 bits, plus alpha unless opaque.
void Capture(MngDecodeState& st)
{
    CKitImage& image = st.decoded;
    bool bOpaque = true;
    for (std::size_t i = 3; i < st.aCanvas.size() && bOpaque; i += 4)
        bOpaque = st.aCanvas[i] == 255;
    if (!bOpaque && !image.CreateAlpha()) {
        SetError(st, "%s", image.LastErrorText());
        st.bStop = true;
        return;
    }
    for (std::uint32_t r = 0; r < st.nHeight; ++r) {
        const std::uint8_t* pSrc = st.aCanvas.data() + std::size_t{r} * st.nWidth * 4;
        const std::uint32_t yKit = image.KitRowFromTop(r);
        std::uint8_t* pDst = image.RowBits(yKit);
        for (std::uint32_t x = 0; x < st.nWidth; ++x) {
            pDst[3 * x + 0] = pSrc[4 * x + 0];
            pDst[3 * x + 1] = pSrc[4 * x + 1];
            pDst[3 * x + 2] = pSrc[4 * x + 2];
        }
        if (!bOpaque) {
            std::uint8_t* pAlpha = image.AlphaRow(yKit);
            for (std::uint32_t x = 0; x < st.nWidth; ++x)
                pAlpha[x] = pSrc[4 * x + 3];
        }
    }
    st.bCaptured = true;
}

// A frame is complete when libmng has drawn something and then asks to wait (or ends).
void FrameDone(MngDecodeState& st)
{
    if (st.nFrames == st.nWanted)
        Capture(st);
    ++st.nFrames;
    st.bRefreshPending = false;
    if (st.nFrames >= MNG_MAX_FRAMES)
        st.bStop = true;
}

mng_bool MNG_DECL MngRefresh(mng_handle h, mng_uint32, mng_uint32, mng_uint32, mng_uint32)
{
    MngDecodeState& st = State(h);
    if (st.nLinesServed > st.nLineBudget) {
        SetError(st, "MNG: the animation exceeds the work limit (stopped after %d frames)",
                 st.nFrames);
        return MNG_FALSE;
    }
    st.bRefreshPending = true;
    return MNG_TRUE;
}

mng_uint32 MNG_DECL MngTickCount(mng_handle h)
{
    return State(h).nClock;
}

mng_bool MNG_DECL MngSetTimer(mng_handle h, mng_uint32 nMsecs)
{
    MngDecodeState& st = State(h);
    // The next resume finds the interval elapsed; wrapping is harmless to libmng's
    // differences and would take 49 days of delays anyway.
    st.nClock += nMsecs;
    if (st.bRefreshPending)
        FrameDone(st);
    // After the end of the stream a looping animation starts over: its first pass is done.
    if (st.bMendSeen)
        st.bStop = true;
    return MNG_TRUE;
}

mng_bool MNG_DECL MngProcessMend(mng_handle h, mng_uint32, mng_uint32)
{
    MngDecodeState& st = State(h);
    // A second end of stream without a wait in between: a repeat that shows nothing new and
    // would spin for ever inside libmng.
    if (st.bMendSeen) {
        SetError(st, "MNG: the animation repeats without showing a frame");
        return MNG_FALSE;
    }
    st.bMendSeen = true;
    return MNG_TRUE;
}

bool SetCallbacks(mng_handle h)
{
    return mng_setcb_openstream(h, MngOpenStream) == MNG_NOERROR &&
           mng_setcb_closestream(h, MngCloseStream) == MNG_NOERROR &&
           mng_setcb_readdata(h, MngReadData) == MNG_NOERROR &&
           mng_setcb_errorproc(h, MngError) == MNG_NOERROR &&
           mng_setcb_processheader(h, MngProcessHeader) == MNG_NOERROR &&
           mng_setcb_getcanvasline(h, MngCanvasLine) == MNG_NOERROR &&
           mng_setcb_refresh(h, MngRefresh) == MNG_NOERROR &&
           mng_setcb_gettickcount(h, MngTickCount) == MNG_NOERROR &&
           mng_setcb_settimer(h, MngSetTimer) == MNG_NOERROR &&
           mng_setcb_processmend(h, MngProcessMend) == MNG_NOERROR &&
           // Large images are drawn once complete; progressive refreshes would only cost time.
           mng_set_doprogressive(h, MNG_FALSE) == MNG_NOERROR;
}

// ---- Encoder ------------------------------------------------------------------------------

// One chunk: length, type, data, CRC over type and data.
bool WriteChunk(CKitStream& out, const char* szType, const std::uint8_t* pData, std::size_t nLen)
{
    if (nLen > 0x7FFFFFFFu)
        return false;
    std::uint8_t aHead[8];
    StoreU32BE(aHead, static_cast<std::uint32_t>(nLen));
    std::memcpy(aHead + 4, szType, 4);
    uLong nCrc = crc32(0, aHead + 4, 4);
    if (nLen)
        nCrc = crc32(nCrc, pData, static_cast<uInt>(nLen));
    std::uint8_t aCrc[4];
    StoreU32BE(aCrc, static_cast<std::uint32_t>(nCrc));
    return out.Write(aHead, sizeof aHead) && (nLen == 0 || out.Write(pData, nLen)) &&
           out.Write(aCrc, sizeof aCrc);
}

struct DeflateEnder {
    void operator()(z_stream* p) const { deflateEnd(p); }
};

constexpr std::size_t MNG_IDAT_BYTES = 1u << 16;

// Filtered rows (Sub filter, top row first) deflated into IDAT chunks of at most 64 KiB.
bool WriteImageData(const CKitImage& image, bool bAlpha, CKitStream& out)
{
    const std::uint32_t nWidth = image.ImageWidth();
    const std::size_t nPixelBytes = bAlpha ? 4 : 3;
    std::vector<std::uint8_t> aRaw(std::size_t{nWidth} * nPixelBytes);
    std::vector<std::uint8_t> aFiltered(1 + aRaw.size());
    std::vector<std::uint8_t> aOut(MNG_IDAT_BYTES);

    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    std::unique_ptr<z_stream, DeflateEnder> pGuard(&zs);
    zs.next_out = aOut.data();
    zs.avail_out = static_cast<uInt>(aOut.size());

    auto drain = [&](int nFlush) {
        for (;;) {
            const int nRc = deflate(&zs, nFlush);
            if (nRc == Z_STREAM_ERROR)
                return false;
            if (zs.avail_out == 0 || (nFlush == Z_FINISH && nRc == Z_STREAM_END)) {
                const std::size_t nHave = aOut.size() - zs.avail_out;
                if (nHave && !WriteChunk(out, "IDAT", aOut.data(), nHave))
                    return false;
                zs.next_out = aOut.data();
                zs.avail_out = static_cast<uInt>(aOut.size());
            }
            if (nFlush == Z_FINISH ? nRc == Z_STREAM_END : zs.avail_in == 0)
                return true;
        }
    };

    for (std::uint32_t r = 0; r < image.ImageHeight(); ++r) {
        const std::uint32_t yKit = image.KitRowFromTop(r);
        const std::uint8_t* pRow = image.RowBits(yKit);
        const std::uint8_t* pAlpha = bAlpha ? image.AlphaRow(yKit) : nullptr;
        std::uint8_t* pRaw = aRaw.data();
        for (std::uint32_t x = 0; x < nWidth; ++x, pRaw += nPixelBytes) {
            pRaw[0] = pRow[3 * x + 2];
            pRaw[1] = pRow[3 * x + 1];
            pRaw[2] = pRow[3 * x + 0];
            if (pAlpha)
                pRaw[3] = pAlpha[x];
        }
        aFiltered[0] = 1; // Sub: each byte minus the same sample of the pixel to its left
        for (std::size_t i = 0; i < aRaw.size(); ++i)
            aFiltered[1 + i] =
                static_cast<std::uint8_t>(aRaw[i] - (i >= nPixelBytes ? aRaw[i - nPixelBytes] : 0));
        zs.next_in = aFiltered.data();
        zs.avail_in = static_cast<uInt>(aFiltered.size());
        if (!drain(Z_NO_FLUSH))
            return false;
    }
    return drain(Z_FINISH);
}

bool HasTransparency(const CKitImage& image)
{
    if (!image.HasAlpha())
        return false;
    for (std::uint32_t y = 0; y < image.ImageHeight(); ++y) {
        const std::uint8_t* pAlpha = image.AlphaRow(y);
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x) {
            if (pAlpha[x] != 255)
                return true;
        }
    }
    return false;
}

} // namespace

bool MngIsFormat(std::span<const std::uint8_t> head)
{
    return HasSignature(head, MNG_SIGNATURE) || HasSignature(head, JNG_SIGNATURE);
}

bool MngDecode(CKitImage& image, CKitStream& in)
{
    std::array<std::uint8_t, 8> aHead{};
    const std::uint64_t nStart = in.Tell();
    if (in.Read(aHead.data(), aHead.size()) != aHead.size() || !MngIsFormat(aHead))
        return false;
    if (!in.Seek(nStart))
        return image.Fail("MNG: the stream cannot be rewound");

    CMngChunkReader reader(in);
    MngDecodeState st;
    st.pReader = &reader;
    st.nWanted = image.FrameIndex();

    MngMemory memory;
    memory.nBudget = KitDecodeBudgetNow().libraryBytes;
    const CMngMemoryScope scope(memory);

    MngHandle pHandle(mng_initialize(&st, MngAlloc, MngFree, MNG_NULL));
    if (!pHandle)
        return image.Fail("MNG: the library could not start");
    mng_handle h = pHandle.get();
    if (!SetCallbacks(h))
        return image.Fail("MNG: the library refused its callbacks");

    mng_retcode nRc = mng_readdisplay(h);
    int nResumes = 0;
    while (nRc == MNG_NEEDTIMERWAIT && !st.bStop && ++nResumes <= MNG_MAX_RESUMES)
        nRc = mng_display_resume(h);
    // The last frame of a still or of a non-looping animation may end without a wait.
    if (nRc == MNG_NOERROR && st.bRefreshPending && !st.bStop)
        FrameDone(st);

    const bool bFailed = nRc != MNG_NOERROR && nRc != MNG_NEEDTIMERWAIT;
    // libmng calls a refused block plain "out of memory"; the budget is the reason to name.
    if (bFailed && !st.bCaptured && memory.bRefused)
        return image.Fail(MNG_OVER_BUDGET, static_cast<unsigned long long>(memory.nBudget >> 20));
    if (bFailed && !st.bCaptured) {
        if (st.bHaveText)
            return image.Fail("%s", st.szError);
        if (const char* szCause = MngCause(nRc))
            return image.Fail("MNG: %s", szCause);
        return image.Fail("MNG: decoding failed (code %d)", static_cast<int>(nRc));
    }
    if (!st.bCaptured) {
        if (st.bHaveText)
            return image.Fail("%s", st.szError);
        if (st.nFrames == 0)
            return image.Fail("MNG: the file shows no frame");
        return image.Fail("MNG: frame %d out of range (%d frames)", st.nWanted, st.nFrames);
    }
    // A damaged file after the chosen frame still gives the frames that were complete.
    st.decoded.SetFrameCount(st.nFrames);
    st.decoded.SetFormatCode(FORMAT_MNG);
    image.TakeOver(std::move(st.decoded));
    return true;
}

bool MngEncode(const CKitImage& image, CKitStream& out)
{
    if (image.BitsPerPixel() != 24)
        return image.Fail("%s", TEXT_MNG_RGB);
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();
    if (nWidth > 0x7FFFFFFFu || nHeight > 0x7FFFFFFFu)
        return image.Fail("MNG: size %ux%u too large to write", nWidth, nHeight);
    // An alpha channel that hides nothing is not worth a fourth sample.
    const bool bAlpha = HasTransparency(image);

    std::uint8_t aMhdr[28] = {};
    StoreU32BE(aMhdr + 0, nWidth);
    StoreU32BE(aMhdr + 4, nHeight);
    StoreU32BE(aMhdr + 8, 1000); // ticks per second; layer, frame counts and play time unstated
    // Simplicity profile: valid, very low complexity; bit 3 when transparency may be present.
    StoreU32BE(aMhdr + 24, bAlpha ? 9 : 1);

    std::uint8_t aIhdr[13] = {};
    StoreU32BE(aIhdr + 0, nWidth);
    StoreU32BE(aIhdr + 4, nHeight);
    aIhdr[8] = 8;              // bits per sample
    aIhdr[9] = bAlpha ? 6 : 2; // RGBA or RGB
    // compression, filter method, interlace: all 0

    try {
        if (!out.Write(MNG_SIGNATURE.data(), MNG_SIGNATURE.size()) ||
            !WriteChunk(out, "MHDR", aMhdr, sizeof aMhdr) ||
            !WriteChunk(out, "IHDR", aIhdr, sizeof aIhdr) || !WriteImageData(image, bAlpha, out) ||
            !WriteChunk(out, "IEND", nullptr, 0) || !WriteChunk(out, "MEND", nullptr, 0) ||
            !out.Flush())
            return image.Fail("MNG: write error");
    } catch (const std::bad_alloc&) {
        return image.Fail("MNG: out of memory while writing");
    }
    return true;
}
