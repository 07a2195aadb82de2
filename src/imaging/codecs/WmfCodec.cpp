// Windows metafiles, played by libwmf's gd device into a true-colour picture at 96 dots per
// inch over white. Enhanced metafiles have no player here and are refused with a text.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitTexts.h"

#include <libwmf/api.h>
#include <libwmf/font.h>
#include <libwmf/gd.h>
#include <libwmf/ipa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t WMF_PLACEABLE_KEY = 0x9AC6CDD7;
constexpr std::size_t WMF_PLACEABLE_BYTES = 22;
constexpr std::size_t WMF_HEADER_BYTES = 18;
constexpr std::uint16_t WMF_HEADER_WORDS = 9;
constexpr std::uint32_t EMF_HEADER_RECORD = 1;
constexpr std::size_t EMF_SIGNATURE_AT = 40;
constexpr std::uint32_t EMF_SIGNATURE = 0x464D4520; // " EMF"

constexpr double WMF_DPI = 96.0;
constexpr double WMF_POINTS_PER_INCH = 72.0; // libwmf's device unit is the point
constexpr double WMF_TWIPS_PER_INCH = 1440.0;
constexpr double WMF_MAX_SIDE = 4000.0;
// Metafiles are vector drawings; anything bigger than this is not one we want to play.
constexpr std::uint64_t WMF_MAX_FILE_BYTES = 64ull << 20;
// A record is a word count (32 bits, the record's own six bytes included) and a function; the
// end-of-file record has function 0.
constexpr std::size_t WMF_RECORD_HEADER_BYTES = 6;
constexpr std::uint16_t WMF_META_EOF = 0;

constexpr char TEXT_EMF_UNSUPPORTED[] = "EMF files cannot be shown on this system";
// libwmf draws text only with the Type 1 files of the 35 base fonts, which Debian packages
// apart from it. It maps a default font before the first record, so without those files no
// metafile plays, text or not.
constexpr char TEXT_WMF_FONTS_MISSING[] =
    "the fonts needed to draw metafiles are not installed (fonts-urw-base35)";

// Empty: libwmf looks for font files in its own folders. Tests name another folder here.
std::string s_strFontFolder;

std::int16_t S16At(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(LoadU16LE(p));
}

// The 18-byte header every metafile starts with (after the placeable header, if any):
// type 1 (memory) or 2 (disk), nine words long, version 1.0 or 3.0.
bool IsMetaHeader(std::span<const std::uint8_t> head, std::size_t nAt)
{
    if (head.size() < nAt + 6)
        return false;
    const std::uint16_t nType = LoadU16LE(&head[nAt]);
    const std::uint16_t nWords = LoadU16LE(&head[nAt + 2]);
    const std::uint16_t nVersion = LoadU16LE(&head[nAt + 4]);
    return (nType == 1 || nType == 2) && nWords == WMF_HEADER_WORDS &&
           (nVersion == 0x0100 || nVersion == 0x0300);
}

bool IsPlaceable(std::span<const std::uint8_t> head)
{
    return head.size() >= 4 && LoadU32LE(head.data()) == WMF_PLACEABLE_KEY &&
           IsMetaHeader(head, WMF_PLACEABLE_BYTES);
}

bool IsEmf(std::span<const std::uint8_t> head)
{
    return head.size() >= EMF_SIGNATURE_AT + 4 && LoadU32LE(head.data()) == EMF_HEADER_RECORD &&
           LoadU32LE(&head[EMF_SIGNATURE_AT]) == EMF_SIGNATURE;
}

// libwmf's memory goes through here so that a hostile file cannot make it take more than the
// decode budget's memory; each block carries its size in front of it.
struct WmfMemory {
    std::size_t nBudget = 0;
    std::size_t nUsed = 0;
    bool bRefused = false; // a block was refused for the budget, not by the system
};

constexpr std::size_t WMF_BLOCK_HEADER = alignof(std::max_align_t);

void* WmfAlloc(void* pContext, std::size_t n)
{
    auto* pMemory = static_cast<WmfMemory*>(pContext);
    if (n > pMemory->nBudget - pMemory->nUsed) {
        pMemory->bRefused = true;
        return nullptr;
    }
    auto* p = static_cast<std::uint8_t*>(std::malloc(n + WMF_BLOCK_HEADER));
    if (!p)
        return nullptr;
    std::memcpy(p, &n, sizeof n);
    pMemory->nUsed += n;
    return p + WMF_BLOCK_HEADER;
}

void WmfFree(void* pContext, void* pBlock)
{
    if (!pBlock)
        return;
    auto* p = static_cast<std::uint8_t*>(pBlock) - WMF_BLOCK_HEADER;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    static_cast<WmfMemory*>(pContext)->nUsed -= n;
    std::free(p);
}

void* WmfRealloc(void* pContext, void* pBlock, std::size_t n)
{
    if (!pBlock)
        return WmfAlloc(pContext, n);
    auto* pMemory = static_cast<WmfMemory*>(pContext);
    auto* p = static_cast<std::uint8_t*>(pBlock) - WMF_BLOCK_HEADER;
    std::size_t nOld;
    std::memcpy(&nOld, p, sizeof nOld);
    if (n > nOld && n - nOld > pMemory->nBudget - pMemory->nUsed) {
        pMemory->bRefused = true;
        return nullptr;
    }
    auto* pNew = static_cast<std::uint8_t*>(std::realloc(p, n + WMF_BLOCK_HEADER));
    if (!pNew)
        return nullptr;
    std::memcpy(pNew, &n, sizeof n);
    pMemory->nUsed = pMemory->nUsed - nOld + n;
    return pNew + WMF_BLOCK_HEADER;
}

// The metafile's bytes as libwmf reads them: one byte at a time, with seek and tell.
struct WmfInput {
    const std::uint8_t* pData = nullptr;
    long nSize = 0;
    long nPos = 0;
};

int WmfRead(void* pContext)
{
    auto* pIn = static_cast<WmfInput*>(pContext);
    return pIn->nPos < pIn->nSize ? pIn->pData[pIn->nPos++] : -1;
}

int WmfSeek(void* pContext, long nPos)
{
    auto* pIn = static_cast<WmfInput*>(pContext);
    if (nPos < 0 || nPos > pIn->nSize)
        return -1;
    pIn->nPos = nPos;
    return 0;
}

long WmfTell(void* pContext)
{
    return static_cast<WmfInput*>(pContext)->nPos;
}

// Owns the library handle; destroying it frees everything libwmf allocated, the picture too.
class CWmfSession
{
public:
    CWmfSession() = default;
    CWmfSession(const CWmfSession&) = delete;
    CWmfSession& operator=(const CWmfSession&) = delete;

    ~CWmfSession()
    {
        if (!m_pApi)
            return;
        if (m_pFontmap) {
            // libwmf frees its own lists
            m_pFontmap->fontdirs = m_pOwnFontDirs;
            m_pFontmap->GS.len = m_nOwnGsFonts;
            m_pFontmap->FD.len = m_nOwnSystemFonts;
        }
        wmf_api_destroy(m_pApi);
    }

    wmf_error_t Create()
    {
        wmfAPI_Options options;
        std::memset(&options, 0, sizeof options);
        m_memory.nBudget = static_cast<std::size_t>(
            std::min<std::uint64_t>(KitDecodeBudgetNow().libraryBytes, SIZE_MAX));
        options.context = &m_memory;
        options.malloc = &WmfAlloc;
        options.realloc = &WmfRealloc;
        options.free = &WmfFree;
        options.function = &wmf_gd_function;
        // No error or debug reports on the terminal; minor faults do not stop the player.
        const unsigned long nFlags = WMF_OPT_ALLOC | WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL |
                                     WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        const wmf_error_t err = wmf_api_create(&m_pApi, nFlags, &options);
        if (err != wmf_E_None && m_pApi) {
            wmf_api_destroy(m_pApi);
            m_pApi = nullptr;
        }
        if (err == wmf_E_None && !s_strFontFolder.empty())
            LookForFontsIn(s_strFontFolder);
        return err;
    }

    wmfAPI* Api() const { return m_pApi; }
    // True once libwmf asked for more than the budget allows.
    bool MemoryRefused() const { return m_memory.bRefused; }
    std::uint64_t MemoryBudget() const { return m_memory.nBudget; }

private:
    // libwmf searches its folder list for a font's file when the metafile selects the font,
    // then the font maps of the system (and of a PostScript interpreter, where one is
    // installed); the list holds strFolder alone, and the maps are hidden, until the session
    // ends.
    void LookForFontsIn(const std::string& strFolder)
    {
        auto* pFontData = static_cast<wmfFontData*>(m_pApi->font_data);
        m_pFontmap = static_cast<wmfFontmapData*>(pFontData->user_data);
        m_strFontFolder = strFolder;
        m_aFontDirs[0] = m_strFontFolder.data();
        m_pOwnFontDirs = m_pFontmap->fontdirs;
        m_pFontmap->fontdirs = m_aFontDirs;
        m_nOwnGsFonts = m_pFontmap->GS.len;
        m_nOwnSystemFonts = m_pFontmap->FD.len;
        m_pFontmap->GS.len = 0;
        m_pFontmap->FD.len = 0;
    }

    WmfMemory m_memory;
    wmfAPI* m_pApi = nullptr;
    wmfFontmapData* m_pFontmap = nullptr;
    char** m_pOwnFontDirs = nullptr;
    unsigned int m_nOwnGsFonts = 0;
    unsigned int m_nOwnSystemFonts = 0;
    std::string m_strFontFolder;
    char* m_aFontDirs[2] = {nullptr, nullptr};
};

const char* WmfErrorText(wmf_error_t err)
{
    switch (err) {
    case wmf_E_InsMem:
        return "not enough memory to play the metafile";
    case wmf_E_BadFile:
        return "the metafile cannot be read";
    case wmf_E_BadFormat:
        return "damaged or unsupported metafile";
    case wmf_E_EOF:
        return "the metafile ends too early";
    case wmf_E_DeviceError:
        return "the picture cannot be drawn";
    default:
        return "the metafile cannot be played";
    }
}

// Picture size in pixels at 96 dots per inch from a size in the metafile's units, at most
// WMF_MAX_SIDE on the longer side with the aspect kept; false for an empty or absurd size.
bool PictureSize(double fWidthInch, double fHeightInch, std::uint32_t& nWidth,
                 std::uint32_t& nHeight)
{
    if (!std::isfinite(fWidthInch) || !std::isfinite(fHeightInch) || fWidthInch <= 0 ||
        fHeightInch <= 0)
        return false;
    double w = std::ceil(fWidthInch * WMF_DPI);
    double h = std::ceil(fHeightInch * WMF_DPI);
    const double fLonger = std::max(w, h);
    if (fLonger > WMF_MAX_SIDE) {
        const double fScale = WMF_MAX_SIDE / fLonger;
        w = std::max(1.0, std::round(w * fScale));
        h = std::max(1.0, std::round(h * fScale));
    }
    nWidth = static_cast<std::uint32_t>(w);
    nHeight = static_cast<std::uint32_t>(h);
    return true;
}

int WmfPngSink(void* pContext, char* pBuffer, int nLength)
{
    if (nLength <= 0)
        return nLength;
    auto* pPng = static_cast<std::vector<std::uint8_t>*>(pContext);
    try {
        pPng->insert(pPng->end(), pBuffer, pBuffer + nLength);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return nLength;
}

// The canvas over white: what the drawing left transparent shows the background.
void PutOverWhite(const CKitImage& canvas, CKitImage& decoded)
{
    const std::uint32_t w = canvas.ImageWidth();
    for (std::uint32_t y = 0; y < canvas.ImageHeight(); ++y) {
        std::uint8_t* pDst = decoded.RowBits(y);
        const std::uint8_t* pAlpha = canvas.HasAlpha() ? canvas.AlphaRow(y) : nullptr;
        const std::uint8_t* pSrc = canvas.RowBits(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            RGBQUAD c;
            if (canvas.BitsPerPixel() == 24)
                c = RGBQUAD{pSrc[3 * x], pSrc[3 * x + 1], pSrc[3 * x + 2], 0};
            else
                c = canvas.PixelColorAt(x, y, false);
            const std::uint32_t a = pAlpha ? pAlpha[x] : 255;
            const auto blend = [a](std::uint32_t v) {
                return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
            };
            pDst[3 * x + 0] = blend(c.rgbBlue);
            pDst[3 * x + 1] = blend(c.rgbGreen);
            pDst[3 * x + 2] = blend(c.rgbRed);
        }
    }
}

// gd sets each pixel through its blending path: a pixel drawn costs this many of the work
// budget's pixel visits.
constexpr double WMF_PIXEL_WORK = 8;
// gd fills a polygon row by row, finding and sorting where every edge crosses the row: an edge
// on a row costs as much as this many pixels (measured: 16000 points on 4000 rows, 3 s).
constexpr double WMF_EDGE_ON_ROW_PIXELS = 4;

// A pixel of a thick pen's stamp costs as much as this many filled pixels (measured: some
// 9 ns against 2).
constexpr double WMF_STAMP_PIXELS = 4;

// libwmf's own functions that we step in front of, and what we learnt there.
struct WmfHooks {
    void (*pDrawText)(wmfAPI*, wmfDrawText_t*) = nullptr;
    double fPixelsPerUnit = 0;
    wmfMap pMapFont = nullptr;
    bool bFontMissing = false;

    // Every drawing function gd offers, charged to the work budget by the canvas pixels it
    // touches: fills and copies by their box, lines by their length times the pen, polygons
    // also by gd's walk over every edge on each row, text by the glyphs' whole extent.
    void (*pDrawRectangle)(wmfAPI*, wmfDrawRectangle_t*) = nullptr;
    void (*pDrawEllipse)(wmfAPI*, wmfDrawArc_t*) = nullptr;
    void (*pDrawPie)(wmfAPI*, wmfDrawArc_t*) = nullptr;
    void (*pDrawChord)(wmfAPI*, wmfDrawArc_t*) = nullptr;
    void (*pDrawArc)(wmfAPI*, wmfDrawArc_t*) = nullptr;
    void (*pRopDraw)(wmfAPI*, wmfROP_Draw_t*) = nullptr;
    void (*pDrawLine)(wmfAPI*, wmfDrawLine_t*) = nullptr;
    void (*pPolyLine)(wmfAPI*, wmfPolyLine_t*) = nullptr;
    void (*pDrawPolygon)(wmfAPI*, wmfPolyLine_t*) = nullptr;
    void (*pDrawPolyPolygon)(wmfAPI*, wmfPolyPoly_t*) = nullptr;
    void (*pBmpDraw)(wmfAPI*, wmfBMP_Draw_t*) = nullptr;
    void (*pBmpRead)(wmfAPI*, wmfBMP_Read_t*) = nullptr;
    void (*pFloodInterior)(wmfAPI*, wmfFlood_t*) = nullptr;
    void (*pFloodExterior)(wmfAPI*, wmfFlood_t*) = nullptr;
    void (*pRegionFrame)(wmfAPI*, wmfPolyRectangle_t*) = nullptr;
    void (*pRegionPaint)(wmfAPI*, wmfPolyRectangle_t*) = nullptr;
    double fCanvasWidth = 0;
    double fCanvasHeight = 0;
    std::uint64_t nWork = 0;
    std::uint64_t nWorkLimit = 0;
    bool bOverWork = false; // once set, nothing more is drawn

    // Charges canvas pixels; false once the budget is spent.
    bool ChargePixels(double fPixels)
    {
        if (bOverWork)
            return false;
        const double fWork = std::isfinite(fPixels) && fPixels > 0 ? fPixels * WMF_PIXEL_WORK : 0;
        if (fWork >= static_cast<double>(nWorkLimit - std::min(nWork, nWorkLimit)) + 1)
            nWork = nWorkLimit + 1;
        else
            nWork += static_cast<std::uint64_t>(fWork);
        bOverWork = nWork > nWorkLimit;
        return !bOverWork;
    }

    // A length in metafile units as canvas pixels, at most nLimit.
    double Pixels(double fUnits, double fLimit) const
    {
        const double f = std::abs(fUnits) * fPixelsPerUnit;
        return std::isfinite(f) ? std::min(f, fLimit) : fLimit;
    }

    // The box from (x0, y0) to (x1, y1) in metafile units, clipped to the canvas.
    double BoxPixels(double x0, double y0, double x1, double y1) const
    {
        return (Pixels(x1 - x0, fCanvasWidth) + 1) * (Pixels(y1 - y0, fCanvasHeight) + 1);
    }

    // A stroke of the DC's pen from (x0, y0) to (x1, y1); gd clips it to the canvas. A pen
    // two pixels wide or more is stamped at every point of the line, each stamp as large as
    // the pen (clipped to the canvas), and a stamped pixel costs several filled ones: a
    // 4-point outline with a pen 1000 pixels wide took 8 s.
    double StrokePixels(const wmfDC* pDc, double x0, double y0, double x1, double y1) const
    {
        const double fCanvas = fCanvasWidth + fCanvasHeight;
        double fPen = 0;
        if (pDc && pDc->pen)
            fPen = Pixels(std::max(std::abs(pDc->pen->width), std::abs(pDc->pen->height)), fCanvas);
        const double fStamp =
            fPen < 2 ? fPen + 1
                     : WMF_STAMP_PIXELS * std::min((fPen + 1) * (fPen + 1),
                                                   (fCanvasWidth + 1) * (fCanvasHeight + 1));
        return (Pixels(std::hypot(x1 - x0, y1 - y0), fCanvas) + 1) * fStamp;
    }

    // The outline through pt[0..count), closed for a polygon, and for a filled polygon its box
    // and gd's walk over every edge on each of its rows.
    bool ChargePoints(const wmfDC* pDc, const wmfD_Coord* pt, std::size_t nCount, bool bFilled)
    {
        if (!pt || nCount == 0)
            return !bOverWork;
        double x0 = pt[0].x, y0 = pt[0].y, x1 = x0, y1 = y0;
        double fPixels = 0;
        for (std::size_t i = 0; i < nCount; ++i) {
            x0 = std::min<double>(x0, pt[i].x);
            x1 = std::max<double>(x1, pt[i].x);
            y0 = std::min<double>(y0, pt[i].y);
            y1 = std::max<double>(y1, pt[i].y);
            const wmfD_Coord& next = pt[i + 1 < nCount ? i + 1 : 0];
            if (i + 1 < nCount || bFilled)
                fPixels += StrokePixels(pDc, pt[i].x, pt[i].y, next.x, next.y);
        }
        if (bFilled)
            fPixels += BoxPixels(x0, y0, x1, y1) + (Pixels(y1 - y0, fCanvasHeight) + 1) *
                                                       static_cast<double>(nCount) *
                                                       WMF_EDGE_ON_ROW_PIXELS;
        return ChargePixels(fPixels);
    }
};

// libwmf maps each font the metafile selects to a font file; when it finds none it fails the
// whole metafile as unreadable, which hides the cause the reader can fix.
void WmfWatchedMapFont(wmfAPI* pApi, wmfFont* pFont)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    pHooks->pMapFont(pApi, pFont);
    if (!WMF_FONT_FTFACE(pFont))
        pHooks->bFontMissing = true;
}

// From here on libwmf's font mapping, which runs while scanning as well as while playing,
// reports to hooks.
void WatchFontMapping(wmfAPI* pApi, WmfHooks& hooks)
{
    auto* pFontData = static_cast<wmfFontData*>(pApi->font_data);
    hooks.pMapFont = pFontData->map;
    pApi->user_data = &hooks;
    pFontData->map = &WmfWatchedMapFont;
}

const char* WmfFailureText(wmf_error_t err, const WmfHooks& hooks)
{
    return hooks.bFontMissing ? TEXT_WMF_FONTS_MISSING : WmfErrorText(err);
}

// Text goes through here on its way to gd. gd fills each glyph outline row by row over its
// whole extent, clipped or not, so a glyph millions of pixels high or wide (a font with a
// width but no height has an infinite width-to-height ratio) keeps it busy for minutes.
// Such text cannot be read on the canvas anyway; it is left out.
constexpr double WMF_MAX_GLYPH_PIXELS = 4 * WMF_MAX_SIDE;

void WmfGuardedDrawText(wmfAPI* pApi, wmfDrawText_t* pText)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    const double fHeight = std::abs(pText->font_height) * pHooks->fPixelsPerUnit;
    const double fWidth = fHeight * std::abs(pText->font_ratio);
    if (!std::isfinite(fHeight) || !std::isfinite(fWidth) || fHeight > WMF_MAX_GLYPH_PIXELS ||
        fWidth > WMF_MAX_GLYPH_PIXELS)
        return;
    // Each glyph costs its whole extent, on the canvas or not; a font that gives no width has
    // glyphs about as wide as they are high.
    const double fGlyphs = pText->str ? static_cast<double>(std::strlen(pText->str)) : 0;
    if (pHooks->ChargePixels(fGlyphs * (fHeight + 1) * (std::max(fWidth, fHeight) + 1)))
        pHooks->pDrawText(pApi, pText);
}

// The records of the metafile whose header starts at nMetaAt, up to the end-of-file record or
// the first record that does not fit the file: what libwmf will scan and play.
std::uint64_t CountRecords(const std::vector<std::uint8_t>& aFile, std::size_t nMetaAt)
{
    std::uint64_t nRecords = 0;
    std::size_t nAt = nMetaAt + std::size_t{LoadU16LE(&aFile[nMetaAt + 2])} * 2;
    while (nAt <= aFile.size() && aFile.size() - nAt >= WMF_RECORD_HEADER_BYTES) {
        const std::uint64_t nBytes = std::uint64_t{LoadU32LE(&aFile[nAt])} * 2;
        if (LoadU16LE(&aFile[nAt + 4]) == WMF_META_EOF || nBytes < WMF_RECORD_HEADER_BYTES ||
            nBytes > aFile.size() - nAt)
            break;
        ++nRecords;
        nAt += static_cast<std::size_t>(nBytes);
    }
    return nRecords;
}

// The drawing functions gd fills or copies with go through these first: a shape is drawn only
// while the work budget lasts, so a metafile of many thousands of canvas-sized fills is
// refused after a bounded time instead of keeping gd busy for minutes.
template <typename T, auto Original> void WmfChargedBox(wmfAPI* pApi, T* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    double fPixels = pHooks->BoxPixels(p->TL.x, p->TL.y, p->BR.x, p->BR.y);
    // A shape drawn with the DC's pen (rectangle, ellipse, pie, chord) is also stroked round
    // its box: a thick pen is stamped all along the outline.
    if constexpr (requires { p->dc; })
        fPixels += 2 * (pHooks->StrokePixels(p->dc, p->TL.x, p->TL.y, p->BR.x, p->TL.y) +
                        pHooks->StrokePixels(p->dc, p->TL.x, p->TL.y, p->TL.x, p->BR.y));
    if (pHooks->ChargePixels(fPixels))
        (pHooks->*Original)(pApi, p);
}

void WmfChargedPolygon(wmfAPI* pApi, wmfPolyLine_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    if (pHooks->ChargePoints(p->dc, p->pt, p->count, true))
        pHooks->pDrawPolygon(pApi, p);
}

void WmfChargedPolyLine(wmfAPI* pApi, wmfPolyLine_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    if (pHooks->ChargePoints(p->dc, p->pt, p->count, false))
        pHooks->pPolyLine(pApi, p);
}

void WmfChargedPolyPolygon(wmfAPI* pApi, wmfPolyPoly_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    bool bDraw = true;
    for (std::size_t i = 0; i < p->npoly && bDraw && p->pt && p->count; ++i)
        bDraw = pHooks->ChargePoints(p->dc, p->pt[i], p->count[i], true);
    if (bDraw)
        pHooks->pDrawPolyPolygon(pApi, p);
}

void WmfChargedLine(wmfAPI* pApi, wmfDrawLine_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    if (pHooks->ChargePixels(pHooks->StrokePixels(p->dc, p->from.x, p->from.y, p->to.x, p->to.y)))
        pHooks->pDrawLine(pApi, p);
}

// An arc is charged the perimeter of its ellipse's box.
void WmfChargedArc(wmfAPI* pApi, wmfDrawArc_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    if (pHooks->ChargePixels(2 * pHooks->StrokePixels(p->dc, p->TL.x, p->TL.y, p->BR.x, p->BR.y)))
        pHooks->pDrawArc(pApi, p);
}

// A bitmap is drawn scaled onto the canvas: the area it lands on, clipped.
void WmfChargedBitmap(wmfAPI* pApi, wmfBMP_Draw_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    if (!p->bmp.data)
        return; // a bitmap left out when it was read
    const double fWidth = p->crop.w * p->pixel_width;
    const double fHeight = p->crop.h * p->pixel_height;
    if (pHooks->ChargePixels(pHooks->BoxPixels(0, 0, fWidth, fHeight)))
        pHooks->pBmpDraw(pApi, p);
}

// A bitmap record's header, before libwmf reads the bitmap: one whose header is not a bitmap
// header, or whose size cannot be held (libwmf keeps sides in 16 bits), is left out, as it would
// be read for seconds to no picture; the rest are charged their pixels.
void WmfCheckedBitmapRead(wmfAPI* pApi, wmfBMP_Read_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    constexpr std::uint32_t CORE_HEADER_BYTES = 12; // 16-bit sides
    constexpr std::uint32_t INFO_HEADER_BYTES = 40; // 32-bit sides, and the later headers too
    constexpr std::uint32_t MAX_HEADER_BYTES = 124;
    if (!p->buffer || p->length < static_cast<long>(CORE_HEADER_BYTES))
        return;
    const std::uint8_t* pHead = p->buffer;
    const std::uint32_t nHeader = LoadU32LE(pHead);
    std::int64_t nWidth = 0, nHeight = 0;
    if (nHeader == CORE_HEADER_BYTES) {
        nWidth = LoadU16LE(pHead + 4);
        nHeight = LoadU16LE(pHead + 6);
    } else if (nHeader >= INFO_HEADER_BYTES && nHeader <= MAX_HEADER_BYTES && p->length >= 16) {
        nWidth = static_cast<std::int32_t>(LoadU32LE(pHead + 4));
        nHeight = static_cast<std::int32_t>(LoadU32LE(pHead + 8));
    }
    nWidth = nWidth < 0 ? -nWidth : nWidth;
    nHeight = nHeight < 0 ? -nHeight : nHeight;
    if (nWidth == 0 || nHeight == 0 || nWidth > UINT16_MAX || nHeight > UINT16_MAX)
        return;
    if (pHooks->ChargePixels(static_cast<double>(nWidth) * static_cast<double>(nHeight)))
        pHooks->pBmpRead(pApi, p);
}

// A flood fill may reach the whole canvas.
template <auto Original> void WmfChargedFlood(wmfAPI* pApi, wmfFlood_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    if (pHooks->ChargePixels((pHooks->fCanvasWidth + 1) * (pHooks->fCanvasHeight + 1)))
        (pHooks->*Original)(pApi, p);
}

template <auto Original> void WmfChargedRegion(wmfAPI* pApi, wmfPolyRectangle_t* p)
{
    auto* pHooks = static_cast<WmfHooks*>(pApi->user_data);
    double fPixels = 0;
    for (unsigned int i = 0; p->TL && p->BR && i < p->count; ++i)
        fPixels += pHooks->BoxPixels(p->TL[i].x, p->TL[i].y, p->BR[i].x, p->BR[i].y);
    if (pHooks->ChargePixels(fPixels))
        (pHooks->*Original)(pApi, p);
}

// Puts the charged forms in front of the device's drawing functions.
void ChargeDrawing(wmfFunctionReference& functions, WmfHooks& hooks)
{
    const auto hook = [](auto& pSlot, auto& pOriginal, auto pCharged) {
        pOriginal = pSlot;
        if (pSlot)
            pSlot = pCharged;
    };
    hook(functions.draw_rectangle, hooks.pDrawRectangle,
         &WmfChargedBox<wmfDrawRectangle_t, &WmfHooks::pDrawRectangle>);
    hook(functions.draw_ellipse, hooks.pDrawEllipse,
         &WmfChargedBox<wmfDrawArc_t, &WmfHooks::pDrawEllipse>);
    hook(functions.draw_pie, hooks.pDrawPie, &WmfChargedBox<wmfDrawArc_t, &WmfHooks::pDrawPie>);
    hook(functions.draw_chord, hooks.pDrawChord,
         &WmfChargedBox<wmfDrawArc_t, &WmfHooks::pDrawChord>);
    hook(functions.rop_draw, hooks.pRopDraw, &WmfChargedBox<wmfROP_Draw_t, &WmfHooks::pRopDraw>);
    hook(functions.draw_arc, hooks.pDrawArc, &WmfChargedArc);
    hook(functions.draw_line, hooks.pDrawLine, &WmfChargedLine);
    hook(functions.poly_line, hooks.pPolyLine, &WmfChargedPolyLine);
    hook(functions.draw_polygon, hooks.pDrawPolygon, &WmfChargedPolygon);
    hook(functions.draw_polypolygon, hooks.pDrawPolyPolygon, &WmfChargedPolyPolygon);
    hook(functions.bmp_draw, hooks.pBmpDraw, &WmfChargedBitmap);
    hook(functions.bmp_read, hooks.pBmpRead, &WmfCheckedBitmapRead);
    hook(functions.flood_interior, hooks.pFloodInterior,
         &WmfChargedFlood<&WmfHooks::pFloodInterior>);
    hook(functions.flood_exterior, hooks.pFloodExterior,
         &WmfChargedFlood<&WmfHooks::pFloodExterior>);
    hook(functions.region_frame, hooks.pRegionFrame, &WmfChargedRegion<&WmfHooks::pRegionFrame>);
    hook(functions.region_paint, hooks.pRegionPaint, &WmfChargedRegion<&WmfHooks::pRegionPaint>);
}

} // namespace

void WmfLookForFontsIn(const char* szFolder)
{
    s_strFontFolder = szFolder ? szFolder : "";
}

bool WmfIsFormat(std::span<const std::uint8_t> head)
{
    // Enhanced metafiles are claimed too, so that their reader learns why they do not open.
    return IsPlaceable(head) || IsMetaHeader(head, 0) || IsEmf(head);
}

bool WmfDecode(CKitImage& image, CKitStream& in)
{
    const std::uint64_t nStart = in.Tell();
    const std::uint64_t nSize = in.Size();
    const std::uint64_t nLength = nSize > nStart ? nSize - nStart : 0;

    std::uint8_t aHead[EMF_SIGNATURE_AT + 4] = {};
    const std::size_t nHead = in.Read(aHead, sizeof aHead);
    const std::span<const std::uint8_t> head(aHead, nHead);
    if (IsEmf(head))
        return image.Fail("%s", TEXT_EMF_UNSUPPORTED);
    const bool bPlaceable = IsPlaceable(head);
    if (!bPlaceable && !IsMetaHeader(head, 0))
        return false;

    const std::size_t nMetaAt = bPlaceable ? WMF_PLACEABLE_BYTES : 0;
    if (nLength < nMetaAt + WMF_HEADER_BYTES)
        return image.Fail("WMF: file ends inside the header");
    std::vector<std::uint8_t> aFile;
    if (!ReadRestOfStream(in, nStart, WMF_MAX_FILE_BYTES, "WMF", image, aFile))
        return false;

    // libwmf takes the largest record size from the header and allocates a buffer for it
    // before reading any record; no record can be longer than the file.
    const std::uint32_t nMaxRecordWords = LoadU32LE(&aFile[nMetaAt + 12]);
    if (std::uint64_t{nMaxRecordWords} * 2 > nLength)
        return image.Fail("WMF: the header claims records of %u words in a file of %llu bytes",
                          nMaxRecordWords, static_cast<unsigned long long>(nLength));

    double fWidthInch = 0, fHeightInch = 0;
    if (bPlaceable) {
        const std::int32_t nLeft = S16At(&aFile[6]);
        const std::int32_t nTop = S16At(&aFile[8]);
        const std::int32_t nRight = S16At(&aFile[10]);
        const std::int32_t nBottom = S16At(&aFile[12]);
        const std::uint16_t nUnitsPerInch = LoadU16LE(&aFile[14]);
        if (nUnitsPerInch == 0)
            return image.Fail("WMF: the placeable header gives 0 units per inch");
        fWidthInch = std::abs(nRight - nLeft) / static_cast<double>(nUnitsPerInch);
        fHeightInch = std::abs(nBottom - nTop) / static_cast<double>(nUnitsPerInch);
    }

    CWmfSession session;
    wmf_error_t err = session.Create();
    if (err != wmf_E_None)
        return image.Fail("WMF: %s", WmfErrorText(err));
    wmfAPI* pApi = session.Api();
    WmfHooks hooks;
    WatchFontMapping(pApi, hooks);

    WmfInput input{aFile.data(), static_cast<long>(aFile.size()), 0};
    err = wmf_bbuf_input(pApi, &WmfRead, &WmfSeek, &WmfTell, &input);
    // A refusal of our allocator is the memory limit speaking, whatever libwmf calls it.
    auto failPlay = [&](wmf_error_t errPlay) {
        if (session.MemoryRefused())
            return image.Fail("WMF: the library needs more than the memory limit allows (%llu MB)",
                              static_cast<unsigned long long>(session.MemoryBudget() >> 20));
        return image.Fail("WMF: %s", WmfFailureText(errPlay, hooks));
    };
    wmfD_Rect bbox{};
    if (err == wmf_E_None)
        err = wmf_scan(pApi, 0, &bbox);
    if (err != wmf_E_None)
        return failPlay(err);

    const double fBoxWidth = double{bbox.BR.x} - bbox.TL.x;
    const double fBoxHeight = double{bbox.BR.y} - bbox.TL.y;
    if (!std::isfinite(fBoxWidth) || !std::isfinite(fBoxHeight) || fBoxWidth <= 0 ||
        fBoxHeight <= 0)
        return image.Fail("WMF: the metafile draws nothing");
    if (!bPlaceable) {
        // Without a placeable header the units are a guess: points for small drawings,
        // twips for large ones.
        float fWidth = 0, fHeight = 0;
        if (wmf_size(pApi, &fWidth, &fHeight) != wmf_E_None)
            return image.Fail("WMF: the picture has no size");
        const double fUnitsPerInch =
            double{fWidth} * fHeight < 1024.0 * 1024.0 ? WMF_POINTS_PER_INCH : WMF_TWIPS_PER_INCH;
        fWidthInch = fWidth / fUnitsPerInch;
        fHeightInch = fHeight / fUnitsPerInch;
    }
    std::uint32_t nWidth = 0, nHeight = 0;
    if (!PictureSize(fWidthInch, fHeightInch, nWidth, nHeight))
        return image.Fail("WMF: the picture has no size");

    // The picture must fit the kit's memory limit before libwmf allocates its canvas; it is
    // made only once the drawing is done, so the two are not held beside gd's own.
    std::uint64_t nPictureBytes = 0;
    if (!CheckedMul<std::uint64_t>(KitRowBytes(nWidth, 24), nHeight, nPictureBytes) ||
        nPictureBytes == 0 || nPictureBytes > KitMemoryLimit())
        return image.Fail("%s", TEXT_MAX_MEMORY);
    // The drawing may cost some pictures' worth of work, whatever the memory limit.
    const KitDecodeBudget budget = KitDecodeBudgetFor(nPictureBytes);
    // Each record costs libwmf a dispatch and gd a stroke or a fill that may cross the canvas;
    // a record is charged a row and a column of it, so a chain of many thousands of records
    // on a large canvas is refused before it is played.
    const std::uint64_t nRecords = CountRecords(aFile, nMetaAt);
    const std::uint64_t nAllowed = budget.work / (std::uint64_t{nWidth} + nHeight);
    if (nRecords > nAllowed)
        return image.Fail("WMF: records exceed the work limit (%llu records on a %ux%u canvas, "
                          "%llu allowed)",
                          static_cast<unsigned long long>(nRecords), nWidth, nHeight,
                          static_cast<unsigned long long>(nAllowed));

    // gd hands its canvas over as a PNG, through our sink; an image kept in memory instead
    // could not be freed (libwmf exports no function for it).
    std::vector<std::uint8_t> aPng;
    wmf_gd_t* pDevice = WMF_GD_GetData(pApi);
    pDevice->type = wmf_gd_png;
    pDevice->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    pDevice->sink.context = &aPng;
    pDevice->sink.function = &WmfPngSink;
    // gd maps the drawing's extent as the scan measured it onto the canvas.
    pDevice->bbox = bbox;
    pDevice->width = nWidth;
    pDevice->height = nHeight;
    auto* pFunctions = static_cast<wmfFunctionReference*>(pApi->function_reference);
    hooks.pDrawText = pFunctions->draw_text;
    hooks.fPixelsPerUnit = std::max(nWidth / fBoxWidth, nHeight / fBoxHeight);
    if (hooks.pDrawText)
        pFunctions->draw_text = &WmfGuardedDrawText;
    hooks.fCanvasWidth = nWidth;
    hooks.fCanvasHeight = nHeight;
    hooks.nWorkLimit = budget.work;
    ChargeDrawing(*pFunctions, hooks);
    err = wmf_play(pApi, 0, &bbox);
    if (hooks.bOverWork)
        return image.Fail("WMF: drawing exceeds the work limit (%llu pixels allowed)",
                          static_cast<unsigned long long>(hooks.nWorkLimit / WMF_PIXEL_WORK));
    if (err != wmf_E_None)
        return failPlay(err);

    CKitImage canvas;
    CKitMemoryStream png(aPng);
    if (!PngDecode(canvas, png) || canvas.ImageWidth() != nWidth || canvas.ImageHeight() != nHeight)
        return image.Fail("WMF: the picture cannot be drawn");
    CKitImage decoded;
    if (!decoded.Create(nWidth, nHeight, 24, FORMAT_WMF))
        return image.FailFrom(decoded);
    PutOverWhite(canvas, decoded);
    decoded.SetDpi(static_cast<std::int32_t>(WMF_DPI), static_cast<std::int32_t>(WMF_DPI));
    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

bool WmfEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_SAVE_WMF);
}
