// GIF through giflib. Every image of a file is a frame; frame i is what an animation shows
// at that point: images 0..i composited onto the logical screen, each frame's disposal and
// transparent index applied, the screen transparent where nothing was drawn. The result is a
// palette image while one palette holds it (with a transparent index for the uncovered
// pixels), else 24 bits with alpha. Writes GIF89a: palette images with their palette,
// 24-bit images reduced to at most 256 colours.

#include "imaging/codecs/Codecs.h"

#include "imaging/KitTexts.h"
#include "imaging/codecs/Quantise.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace
{

constexpr std::size_t GIF_SIGNATURE_BYTES = 6;
constexpr std::uint32_t GIF_MAX_SIDE = 65535; // sides are 16-bit fields
constexpr int GCE_BLOCK_BYTES = 4;
constexpr std::uint8_t ALPHA_OPAQUE = 255;
constexpr std::uint8_t ALPHA_CUTOFF = 128; // alpha below this is written as transparent

enum class EDisposal { Keep, Background, Previous };

bool HasGifSignature(std::span<const std::uint8_t> head)
{
    return head.size() >= GIF_SIGNATURE_BYTES &&
           (std::memcmp(head.data(), GIF87_STAMP, GIF_SIGNATURE_BYTES) == 0 ||
            std::memcmp(head.data(), GIF89_STAMP, GIF_SIGNATURE_BYTES) == 0);
}

const char* GifText(int nError)
{
    const char* sz = GifErrorString(nError);
    return sz ? sz : "unknown giflib error";
}

int ReadFromStream(GifFileType* pGif, GifByteType* pDst, int n)
{
    if (n <= 0)
        return 0;
    return static_cast<int>(
        static_cast<CKitStream*>(pGif->UserData)->Read(pDst, static_cast<std::size_t>(n)));
}

int WriteToStream(GifFileType* pGif, const GifByteType* pSrc, int n)
{
    if (n <= 0)
        return 0;
    return static_cast<CKitStream*>(pGif->UserData)->Write(pSrc, static_cast<std::size_t>(n)) ? n
                                                                                              : 0;
}

struct GifReaderCloser {
    void operator()(GifFileType* p) const
    {
        int nError = 0;
        DGifCloseFile(p, &nError);
    }
};
using GifReaderPtr = std::unique_ptr<GifFileType, GifReaderCloser>;

struct GifWriterCloser {
    void operator()(GifFileType* p) const
    {
        int nError = 0;
        EGifCloseFile(p, &nError);
    }
};
using GifWriterPtr = std::unique_ptr<GifFileType, GifWriterCloser>;

struct ColourMapCloser {
    void operator()(ColorMapObject* p) const { GifFreeMapObject(p); }
};

// A colour table as the kit holds it; files without any table read through a grey ramp.
struct GifTable {
    std::array<RGBQUAD, 256> colours{};
    std::uint32_t count = 0;
};

GifTable TableOf(const ColorMapObject* pMap)
{
    GifTable table;
    if (!pMap || !pMap->Colors || pMap->ColorCount <= 0) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            table.colours[i] = RGBQUAD{v, v, v, 0};
        }
        table.count = 256;
        return table;
    }
    table.count = static_cast<std::uint32_t>(std::min(pMap->ColorCount, 256));
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const GifColorType& c = pMap->Colors[i];
        table.colours[i] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
    }
    return table;
}

// The fields of a graphic control extension that matter for drawing.
struct GifControl {
    EDisposal disposal = EDisposal::Keep;
    int transparent = -1;
};

GifControl ParseControl(const GifByteType* pExt)
{
    GifControl gce;
    if (!pExt || pExt[0] < GCE_BLOCK_BYTES)
        return gce;
    const std::uint8_t nFlags = pExt[1];
    const int nMethod = (nFlags >> 2) & 7;
    gce.disposal = nMethod == 2 ? EDisposal::Background
                                : (nMethod == 3 ? EDisposal::Previous : EDisposal::Keep);
    gce.transparent = (nFlags & 1) ? pExt[4] : -1;
    return gce;
}

// The screen area an image covers, clipped to the screen.
struct ScreenRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Rows of an image in the order the file stores them: top down, or the four interlace passes.
class CRowOrder
{
public:
    CRowOrder(std::uint32_t nHeight, bool bInterlaced)
        : m_nHeight(nHeight), m_bInterlaced(bInterlaced)
    {
    }

    // False when every row has been given.
    bool Next(std::uint32_t& nRow)
    {
        static constexpr std::uint32_t START[4] = {0, 4, 2, 1};
        static constexpr std::uint32_t STEP[4] = {8, 8, 4, 2};
        if (!m_bInterlaced) {
            if (m_nNext >= m_nHeight)
                return false;
            nRow = m_nNext++;
            return true;
        }
        while (m_nPass < 4) {
            if (m_bFresh) {
                m_nNext = START[m_nPass];
                m_bFresh = false;
            }
            if (m_nNext < m_nHeight) {
                nRow = m_nNext;
                m_nNext += STEP[m_nPass];
                return true;
            }
            ++m_nPass;
            m_bFresh = true;
        }
        return false;
    }

    bool LastPass() const { return !m_bInterlaced || m_nPass == 3; }

private:
    std::uint32_t m_nHeight;
    bool m_bInterlaced;
    std::uint32_t m_nNext = 0;
    std::uint32_t m_nPass = 0;
    bool m_bFresh = true;
};

// Skips the compressed data of the current image; false on a read error.
bool SkipImageData(GifFileType* pGif)
{
    int nCodeSize = 0;
    GifByteType* pBlock = nullptr;
    if (DGifGetCode(pGif, &nCodeSize, &pBlock) == GIF_ERROR)
        return false;
    while (pBlock) {
        if (DGifGetCodeNext(pGif, &pBlock) == GIF_ERROR)
            return false;
    }
    return true;
}

// The logical screen with the frames drawn so far. It holds palette indices while every
// frame agrees with one colour table, and switches to 24 bits when a frame brings a table
// that disagrees. The alpha plane, when present, marks drawn pixels 255 and clear ones 0.
class CGifScreen
{
public:
    CGifScreen(std::uint32_t nWidth, std::uint32_t nHeight, std::uint64_t nSpareBytes)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_nSpareBytes(nSpareBytes)
    {
    }

    // Makes the screen's pixels; false with the kit's text in the canvas.
    bool Create() { return m_canvas.Create(m_nWidth, m_nHeight, 8, FORMAT_GIF); }
    const char* ErrorText() const { return m_canvas.LastErrorText(); }

    ScreenRect Clip(const GifImageDesc& desc) const
    {
        ScreenRect rc;
        const auto left = static_cast<std::uint32_t>(std::max(desc.Left, 0));
        const auto top = static_cast<std::uint32_t>(std::max(desc.Top, 0));
        const auto w = static_cast<std::uint32_t>(std::max(desc.Width, 0));
        const auto h = static_cast<std::uint32_t>(std::max(desc.Height, 0));
        rc.x0 = std::min(left, m_nWidth);
        rc.y0 = std::min(top, m_nHeight);
        rc.x1 = std::min(left + w, m_nWidth);
        rc.y1 = std::min(top + h, m_nHeight);
        return rc;
    }

    // Readies the screen for a frame: disposes of the previous frame, brings the colours to a
    // form that holds the frame's table, and keeps what disposal "previous" will restore.
    bool BeginFrame(const GifTable& table, const GifControl& gce, const ScreenRect& rc)
    {
        DisposePrevious();
        if (m_bBlank) {
            // Nothing drawn yet: the screen is clear unless this frame paints all of it.
            const bool bCovers =
                rc.x0 == 0 && rc.y0 == 0 && rc.x1 == m_nWidth && rc.y1 == m_nHeight;
            if (!bCovers || gce.transparent >= 0) {
                if (!EnsureAlpha())
                    return false;
                for (std::uint32_t y = 0; y < m_nHeight; ++y)
                    std::memset(m_canvas.AlphaRow(y), 0, m_nWidth);
            }
            m_bBlank = false;
        }
        if (!m_bRgb && !MergeTable(table) && !SwitchToRgb())
            return false;
        m_table = table;
        m_gce = gce;
        m_rcFrame = rc;
        if (gce.disposal == EDisposal::Previous && !SaveRect(rc))
            return false;
        if (gce.transparent >= 0)
            m_aTransparent.push_back(gce.transparent);
        return true;
    }

    // Draws one row of the current frame, given as the image's own row nRow.
    void DrawRow(std::uint32_t nScreenRow, const std::uint8_t* pLine, std::uint32_t nImageLeft)
    {
        const std::uint32_t yKit = m_canvas.KitRowFromTop(nScreenRow);
        std::uint8_t* pDst = m_canvas.RowBits(yKit);
        std::uint8_t* pAlpha = m_canvas.HasAlpha() ? m_canvas.AlphaRow(yKit) : nullptr;
        const int nTrans = m_gce.transparent;
        for (std::uint32_t x = m_rcFrame.x0; x < m_rcFrame.x1; ++x) {
            const std::uint8_t v = pLine[x - nImageLeft];
            if (v == nTrans)
                continue;
            if (m_bRgb) {
                // Indices past a short table show black, as the table's unused entries would.
                const RGBQUAD c = v < m_table.count ? m_table.colours[v] : RGBQUAD{0, 0, 0, 0};
                pDst[3 * x + 0] = c.rgbBlue;
                pDst[3 * x + 1] = c.rgbGreen;
                pDst[3 * x + 2] = c.rgbRed;
            } else {
                pDst[x] = v;
            }
            if (pAlpha)
                pAlpha[x] = ALPHA_OPAQUE;
        }
    }

    // Ends the current frame; its disposal takes effect when the next frame begins.
    void EndFrame() { m_pendingDisposal = m_gce.disposal; }

    // Turns the screen into the decoded image: a palette image of the depth its entries
    // need, or 24 bits with alpha when one palette cannot hold it. False with a text.
    bool Finish(int nLastTransparent, CKitImage& out)
    {
        if (m_bBlank) {
            if (!EnsureAlpha())
                return false;
            for (std::uint32_t y = 0; y < m_nHeight; ++y)
                std::memset(m_canvas.AlphaRow(y), 0, m_nWidth);
        }
        if (m_canvas.HasAlpha() && !AnyClear())
            m_canvas.DeleteAlpha();
        if (m_bRgb)
            return FinishRgb(out);
        return FinishIndexed(nLastTransparent, out);
    }

private:
    bool EnsureAlpha() { return m_canvas.HasAlpha() || m_canvas.CreateAlpha(); }

    bool AnyClear() const
    {
        for (std::uint32_t y = 0; y < m_nHeight; ++y) {
            const std::uint8_t* pAlpha = m_canvas.AlphaRow(y);
            if (std::memchr(pAlpha, 0, m_nWidth))
                return true;
        }
        return false;
    }

    // The frame's table fits the index screen when both agree on every entry they share.
    bool MergeTable(const GifTable& table)
    {
        const std::uint32_t n = std::min(table.count, m_nPalette);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!(table.colours[i] == m_aPalette[i]))
                return false;
        }
        for (std::uint32_t i = m_nPalette; i < table.count; ++i)
            m_aPalette[i] = table.colours[i];
        m_nPalette = std::max(m_nPalette, table.count);
        return true;
    }

    bool SwitchToRgb()
    {
        CKitImage rgb;
        if (!rgb.Create(m_nWidth, m_nHeight, 24, FORMAT_GIF) ||
            (m_canvas.HasAlpha() && !rgb.CreateAlpha()))
            return m_canvas.Fail("%s", rgb.LastErrorText());
        for (std::uint32_t y = 0; y < m_nHeight; ++y) {
            const std::uint8_t* pSrc = std::as_const(m_canvas).RowBits(y);
            std::uint8_t* pDst = rgb.RowBits(y);
            for (std::uint32_t x = 0; x < m_nWidth; ++x) {
                const RGBQUAD c = m_aPalette[pSrc[x]];
                pDst[3 * x + 0] = c.rgbBlue;
                pDst[3 * x + 1] = c.rgbGreen;
                pDst[3 * x + 2] = c.rgbRed;
            }
            if (m_canvas.HasAlpha())
                std::memcpy(rgb.AlphaRow(y), std::as_const(m_canvas).AlphaRow(y), m_nWidth);
        }
        m_canvas = std::move(rgb);
        m_bRgb = true;
        return true;
    }

    std::size_t PixelBytes() const { return m_bRgb ? 3 : 1; }

    // Keeps the area a frame disposing to previous will give back. The copy and the alpha plane
    // are what the screen holds beside its pixels; together they stay within the budget.
    bool SaveRect(const ScreenRect& rc)
    {
        m_rcSaved = rc;
        m_bSavedAlpha = m_canvas.HasAlpha();
        m_aSaved.clear();
        if (rc.Empty())
            return true;
        const std::size_t nBytes = (rc.x1 - rc.x0) * PixelBytes();
        const std::size_t nAlpha = m_bSavedAlpha ? rc.x1 - rc.x0 : 0;
        const std::uint64_t nSaved = std::uint64_t{nBytes + nAlpha} * (rc.y1 - rc.y0);
        const std::uint64_t nPlane = m_bSavedAlpha ? std::uint64_t{m_nWidth} * m_nHeight : 0;
        if (nSaved + nPlane > m_nSpareBytes) {
            m_rcSaved = ScreenRect{};
            return m_canvas.Fail("GIF: frames disposing to previous exceed the memory limit "
                                 "(%llu bytes to keep, %llu allowed)",
                                 static_cast<unsigned long long>(nSaved + nPlane),
                                 static_cast<unsigned long long>(m_nSpareBytes));
        }
        try {
            m_aSaved.resize(static_cast<std::size_t>(nSaved));
        } catch (const std::bad_alloc&) {
            m_rcSaved = ScreenRect{};
            return m_canvas.Fail("%s", TEXT_NO_MEMORY);
        }
        std::uint8_t* p = m_aSaved.data();
        for (std::uint32_t r = rc.y0; r < rc.y1; ++r) {
            const std::uint32_t y = m_canvas.KitRowFromTop(r);
            std::memcpy(p, std::as_const(m_canvas).RowBits(y) + rc.x0 * PixelBytes(), nBytes);
            p += nBytes;
            if (nAlpha) {
                std::memcpy(p, std::as_const(m_canvas).AlphaRow(y) + rc.x0, nAlpha);
                p += nAlpha;
            }
        }
        return true;
    }

    void DisposePrevious()
    {
        const EDisposal disposal = m_pendingDisposal;
        m_pendingDisposal = EDisposal::Keep;
        if (disposal == EDisposal::Background && !m_rcFrame.Empty()) {
            // Restoring the background clears the area: viewers show the page behind it.
            if (!EnsureAlpha())
                return;
            for (std::uint32_t r = m_rcFrame.y0; r < m_rcFrame.y1; ++r) {
                const std::uint32_t y = m_canvas.KitRowFromTop(r);
                std::memset(m_canvas.RowBits(y) + m_rcFrame.x0 * PixelBytes(), 0,
                            (m_rcFrame.x1 - m_rcFrame.x0) * PixelBytes());
                std::memset(m_canvas.AlphaRow(y) + m_rcFrame.x0, 0, m_rcFrame.x1 - m_rcFrame.x0);
            }
        } else if (disposal == EDisposal::Previous && !m_rcSaved.Empty()) {
            const ScreenRect rc = m_rcSaved;
            const std::size_t nBytes = (rc.x1 - rc.x0) * PixelBytes();
            const std::uint8_t* p = m_aSaved.data();
            for (std::uint32_t r = rc.y0; r < rc.y1; ++r) {
                const std::uint32_t y = m_canvas.KitRowFromTop(r);
                std::memcpy(m_canvas.RowBits(y) + rc.x0 * PixelBytes(), p, nBytes);
                p += nBytes;
                if (m_bSavedAlpha) {
                    std::memcpy(m_canvas.AlphaRow(y) + rc.x0, p, rc.x1 - rc.x0);
                    p += rc.x1 - rc.x0;
                } else if (m_canvas.HasAlpha()) {
                    std::memset(m_canvas.AlphaRow(y) + rc.x0, ALPHA_OPAQUE, rc.x1 - rc.x0);
                }
            }
        }
        m_aSaved.clear();
        m_rcSaved = ScreenRect{};
    }

    static std::uint32_t DepthFor(std::uint32_t nEntries)
    {
        return nEntries <= 2 ? 1 : (nEntries <= 16 ? 4 : 8);
    }

    bool FinishIndexed(int nLastTransparent, CKitImage& out)
    {
        std::array<std::uint64_t, 256> aUsed{};
        const bool bClear = m_canvas.HasAlpha();
        for (std::uint32_t y = 0; y < m_nHeight; ++y) {
            const std::uint8_t* pRow = std::as_const(m_canvas).RowBits(y);
            const std::uint8_t* pAlpha = bClear ? std::as_const(m_canvas).AlphaRow(y) : nullptr;
            for (std::uint32_t x = 0; x < m_nWidth; ++x) {
                if (!pAlpha || pAlpha[x])
                    ++aUsed[pRow[x]];
            }
        }
        // The clear pixels take an index no drawn pixel uses: the file's own transparent
        // index when it is free, else the first free one.
        int nTrans = -1;
        for (auto it = m_aTransparent.rbegin(); it != m_aTransparent.rend() && nTrans < 0; ++it) {
            if (aUsed[static_cast<std::size_t>(*it)] == 0)
                nTrans = *it;
        }
        if (bClear) {
            for (int i = 0; i < 256 && nTrans < 0; ++i) {
                if (aUsed[static_cast<std::size_t>(i)] == 0)
                    nTrans = i;
            }
            if (nTrans < 0)
                return SwitchToRgb() && FinishRgb(out);
        } else if (nTrans != nLastTransparent) {
            nTrans = -1; // no clear pixel: keep only the shown frame's own declared index
        }
        std::uint32_t nEntries =
            std::max<std::uint32_t>({1, m_nPalette, static_cast<std::uint32_t>(nTrans + 1)});
        for (std::uint32_t i = 256; i > nEntries; --i) {
            if (aUsed[i - 1]) {
                nEntries = i; // pixels may use indices past a short table
                break;
            }
        }
        const std::uint32_t nBpp = DepthFor(nEntries);
        CKitImage result;
        if (nBpp == 8) {
            result = std::move(m_canvas);
        } else if (!result.Create(m_nWidth, m_nHeight, nBpp, FORMAT_GIF)) {
            return m_canvas.Fail("%s", result.LastErrorText());
        }
        for (std::uint32_t y = 0; y < m_nHeight; ++y) {
            const std::uint8_t* pSrc =
                nBpp == 8 ? result.RowBits(y) : std::as_const(m_canvas).RowBits(y);
            const std::uint8_t* pAlpha = !bClear
                                             ? nullptr
                                             : (nBpp == 8 ? std::as_const(result).AlphaRow(y)
                                                          : std::as_const(m_canvas).AlphaRow(y));
            std::uint8_t* pDst = result.RowBits(y);
            for (std::uint32_t x = 0; x < m_nWidth; ++x) {
                const std::uint8_t v =
                    pAlpha && !pAlpha[x] ? static_cast<std::uint8_t>(nTrans) : pSrc[x];
                if (nBpp == 8)
                    pDst[x] = v;
                else
                    KitSetIndexInRow(pDst, x, nBpp, v);
            }
        }
        result.DeleteAlpha();
        for (std::uint32_t i = 0; i < result.PaletteSize(); ++i)
            result.SetPaletteEntry(i, i < m_nPalette ? m_aPalette[i] : RGBQUAD{0, 0, 0, 0});
        if (nTrans >= 0) {
            result.SetTransparentIndex(nTrans);
            result.SetTransparentColor(result.PaletteEntry(static_cast<std::uint32_t>(nTrans)));
        }
        out = std::move(result);
        return true;
    }

    // 24-bit screens go back to a palette when their drawn colours and a clear index fit.
    bool FinishRgb(CKitImage& out)
    {
        const bool bClear = m_canvas.HasAlpha();
        CColourSet colours;
        for (std::uint32_t y = 0; y < m_nHeight && !colours.Overflowed(); ++y) {
            const std::uint8_t* pRow = std::as_const(m_canvas).RowBits(y);
            const std::uint8_t* pAlpha = bClear ? std::as_const(m_canvas).AlphaRow(y) : nullptr;
            for (std::uint32_t x = 0; x < m_nWidth; ++x) {
                if ((!pAlpha || pAlpha[x]) &&
                    !colours.Add(PackRgb(pRow[3 * x + 2], pRow[3 * x + 1], pRow[3 * x])))
                    break;
            }
        }
        const std::uint32_t nEntries = colours.Count() + (bClear ? 1 : 0);
        if (colours.Overflowed() || nEntries > 256) {
            out = std::move(m_canvas);
            return true;
        }
        const std::uint32_t nBpp = DepthFor(nEntries);
        CKitImage result;
        if (!result.Create(m_nWidth, m_nHeight, nBpp, FORMAT_GIF))
            return m_canvas.Fail("%s", result.LastErrorText());
        const auto nTrans = static_cast<std::uint8_t>(colours.Count());
        for (std::uint32_t y = 0; y < m_nHeight; ++y) {
            const std::uint8_t* pRow = std::as_const(m_canvas).RowBits(y);
            const std::uint8_t* pAlpha = bClear ? std::as_const(m_canvas).AlphaRow(y) : nullptr;
            std::uint8_t* pDst = result.RowBits(y);
            for (std::uint32_t x = 0; x < m_nWidth; ++x) {
                const std::uint8_t v =
                    pAlpha && !pAlpha[x]
                        ? nTrans
                        : colours.IndexOf(PackRgb(pRow[3 * x + 2], pRow[3 * x + 1], pRow[3 * x]));
                KitSetIndexInRow(pDst, x, nBpp, v);
            }
        }
        for (std::uint32_t i = 0; i < result.PaletteSize(); ++i) {
            const std::uint32_t c = i < colours.Count() ? colours.ColourAt(i) : 0;
            result.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(c),
                                              static_cast<std::uint8_t>(c >> 8),
                                              static_cast<std::uint8_t>(c >> 16), 0});
        }
        if (bClear) {
            result.SetTransparentIndex(nTrans);
            result.SetTransparentColor(result.PaletteEntry(nTrans));
        }
        out = std::move(result);
        return true;
    }

    std::uint32_t m_nWidth;
    std::uint32_t m_nHeight;
    std::uint64_t m_nSpareBytes; // the memory budget for what the screen keeps beside its pixels
    CKitImage m_canvas;
    bool m_bRgb = false;
    bool m_bBlank = true;
    std::array<RGBQUAD, 256> m_aPalette{};
    std::uint32_t m_nPalette = 0;
    GifTable m_table;
    GifControl m_gce;
    ScreenRect m_rcFrame;
    EDisposal m_pendingDisposal = EDisposal::Keep;
    ScreenRect m_rcSaved;
    bool m_bSavedAlpha = false;
    std::vector<std::uint8_t> m_aSaved;
    std::vector<int> m_aTransparent; // transparent indices of the frames drawn, in order
};

enum class EFrameResult { Whole, Partial, Failed };

// giflib appends a record (with a copy of any local colour table) for every image descriptor
// it reads, growing its array one entry at a time: a file of 100,000 tiny frames costs
// quadratic time and memory there. We read frames as a stream and never look at the records,
// so each is dropped as it comes; the library indexes the array by ImageCount, which must go
// back to 0 with it.
void ForgetSavedImages(GifFileType* pGif)
{
    GifFreeSavedImages(pGif);
    pGif->SavedImages = nullptr;
    pGif->ImageCount = 0;
}

// Decodes the current image of the file onto the screen. Rows that arrive before an error
// stay drawn; nRows counts them.
EFrameResult DrawImage(GifFileType* pGif, CGifScreen& screen, const GifControl& gce,
                       std::uint32_t& nRows)
{
    nRows = 0;
    const GifImageDesc& desc = pGif->Image;
    const ScreenRect rc = screen.Clip(desc);
    const GifTable table = TableOf(desc.ColorMap ? desc.ColorMap : pGif->SColorMap);
    if (!screen.BeginFrame(table, gce, rc))
        return EFrameResult::Failed;
    const auto nWidth = static_cast<std::uint32_t>(std::max(desc.Width, 0));
    const auto nHeight = static_cast<std::uint32_t>(std::max(desc.Height, 0));
    if (rc.Empty() || nWidth == 0 || nHeight == 0) {
        screen.EndFrame();
        return SkipImageData(pGif) ? EFrameResult::Whole : EFrameResult::Partial;
    }
    const auto nTop = static_cast<std::uint32_t>(desc.Top);
    std::vector<std::uint8_t> aLine(nWidth);
    CRowOrder order(nHeight, desc.Interlace);
    std::uint32_t nRow = 0;
    while (order.Next(nRow)) {
        const std::uint32_t nScreenRow = nTop + nRow;
        if (nScreenRow >= rc.y1 && order.LastPass()) {
            // The rest lies below the screen; its data need not be decompressed.
            screen.EndFrame();
            return SkipImageData(pGif) ? EFrameResult::Whole : EFrameResult::Partial;
        }
        if (DGifGetLine(pGif, aLine.data(), static_cast<int>(nWidth)) == GIF_ERROR) {
            screen.EndFrame();
            // An end code before the last pixel leaves the blocks intact: keep the rows
            // that came and go on with the file. Anything else ends the reading here.
            if (pGif->Error == D_GIF_ERR_EOF_TOO_SOON && SkipImageData(pGif))
                return EFrameResult::Whole;
            return EFrameResult::Partial;
        }
        if (nScreenRow < rc.y1) {
            screen.DrawRow(nScreenRow, aLine.data(), static_cast<std::uint32_t>(desc.Left));
            ++nRows;
        }
    }
    screen.EndFrame();
    return EFrameResult::Whole;
}

bool DecodeGif(CKitImage& image, CKitStream& in)
{
    const std::uint64_t nStart = in.Tell();
    std::uint8_t aHead[GIF_SIGNATURE_BYTES];
    const std::size_t nHead = in.Read(aHead, sizeof aHead);
    if (!HasGifSignature(std::span<const std::uint8_t>(aHead, nHead)))
        return false;
    if (!in.Seek(nStart))
        return image.Fail("GIF: the stream cannot be rewound");

    int nError = 0;
    GifReaderPtr pGif(DGifOpen(&in, &ReadFromStream, &nError));
    if (!pGif)
        return image.Fail("GIF: %s", GifText(nError));
    const KitDecodeBudget budget = KitDecodeBudgetNow();
    CGifScreen screen(static_cast<std::uint32_t>(std::max(pGif->SWidth, 0)),
                      static_cast<std::uint32_t>(std::max(pGif->SHeight, 0)), budget.libraryBytes);
    if (!screen.Create())
        return image.Fail("%s", screen.ErrorText());

    const int nTarget = image.FrameIndex();
    int nFrames = 0;
    std::uint64_t nWork = 0; // screen pixels of the frames composited so far
    GifControl gce;
    int nShownTransparent = -1;
    bool bTargetDrawn = false;
    bool bTargetEmpty = false;    // the shown frame broke off before its first row
    const char* szStop = nullptr; // why reading ended early, when it did
    bool bDone = false;
    while (!bDone && !szStop) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pGif.get(), &record) == GIF_ERROR) {
            // A stray byte between records is passed over, as common readers do; each try
            // consumes a byte, so this ends with the file.
            if (pGif->Error == D_GIF_ERR_WRONG_RECORD)
                continue;
            szStop = GifText(pGif->Error);
            break;
        }
        switch (record) {
        case EXTENSION_RECORD_TYPE: {
            int nCode = 0;
            GifByteType* pExt = nullptr;
            if (DGifGetExtension(pGif.get(), &nCode, &pExt) == GIF_ERROR) {
                szStop = GifText(pGif->Error);
                break;
            }
            if (nCode == GRAPHICS_EXT_FUNC_CODE)
                gce = ParseControl(pExt);
            while (pExt) {
                if (DGifGetExtensionNext(pGif.get(), &pExt) == GIF_ERROR) {
                    szStop = GifText(pGif->Error);
                    break;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(pGif.get()) == GIF_ERROR) {
                szStop = GifText(pGif->Error);
                break;
            }
            ForgetSavedImages(pGif.get());
            const int nFrame = nFrames++;
            if (nFrame > nTarget) {
                if (!SkipImageData(pGif.get()))
                    szStop = GifText(pGif->Error);
            } else {
                // Each frame up to the one shown is drawn over the screen: its area, clipped,
                // is the compositing work; refuse before drawing past the budget.
                const ScreenRect rc = screen.Clip(pGif->Image);
                nWork += std::uint64_t{rc.x1 - rc.x0} * (rc.y1 - rc.y0);
                if (nWork > budget.work)
                    return image.Fail("GIF: frames exceed the work limit (%llu pixels by frame %d, "
                                      "%llu allowed)",
                                      static_cast<unsigned long long>(nWork), nFrame,
                                      static_cast<unsigned long long>(budget.work));
                std::uint32_t nRows = 0;
                const EFrameResult result = DrawImage(pGif.get(), screen, gce, nRows);
                if (result == EFrameResult::Failed)
                    return image.Fail("%s", screen.ErrorText());
                if (nFrame == nTarget) {
                    bTargetDrawn = true;
                    bTargetEmpty = result == EFrameResult::Partial && nRows == 0;
                    nShownTransparent = gce.transparent;
                }
                if (result == EFrameResult::Partial)
                    szStop = GifText(pGif->Error);
            }
            gce = GifControl{};
            break;
        }
        case TERMINATE_RECORD_TYPE:
            bDone = true;
            break;
        default:
            szStop = "unknown record";
            break;
        }
    }
    if (!bTargetDrawn) {
        if (nFrames == 0)
            return image.Fail("GIF: no image in the file%s%s", szStop ? ": " : "",
                              szStop ? szStop : "");
        return image.Fail("GIF: frame %d requested, the file has %d", nTarget, nFrames);
    }
    if (bTargetEmpty)
        return image.Fail("GIF: frame %d has no readable rows: %s", nTarget, szStop);

    CKitImage decoded;
    if (!screen.Finish(nShownTransparent, decoded))
        return image.Fail("%s", screen.ErrorText());
    decoded.SetFormatCode(FORMAT_GIF);
    decoded.SetFrameCount(nFrames);
    image.TakeOver(std::move(decoded));
    return true;
}

// ---- Writing ----

std::uint32_t TableBits(std::uint32_t nEntries)
{
    std::uint32_t nBits = 1;
    while ((1u << nBits) < nEntries)
        ++nBits;
    return nBits;
}

// The pixels to write: one index a pixel, top row first, with the table that goes with them.
struct GifPlan {
    std::vector<GifColorType> table; // a power of two, 2 to 256 entries
    int transparent = -1;
    std::vector<std::uint8_t> indices;
};

void PlanPalette(const CKitImage& image, GifPlan& plan)
{
    const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight(),
                        nBpp = image.BitsPerPixel();
    plan.table.resize(image.PaletteSize());
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i) {
        const RGBQUAD c = image.PaletteEntry(i);
        plan.table[i] = GifColorType{c.rgbRed, c.rgbGreen, c.rgbBlue};
    }
    const int nTrans = image.TransparentIndex();
    plan.transparent =
        nTrans >= 0 && static_cast<std::uint32_t>(nTrans) < image.PaletteSize() ? nTrans : -1;
    plan.indices.resize(std::size_t{w} * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(r));
        std::uint8_t* pDst = &plan.indices[std::size_t{r} * w];
        if (nBpp == 8) {
            std::memcpy(pDst, pRow, w);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x)
            pDst[x] = KitIndexInRow(pRow, x, nBpp);
    }
}

// Any image through the quantiser: colours of pixels that are not clear are reduced to what
// one table holds beside the clear pixels' index.
void PlanQuantised(const CKitImage& image, GifPlan& plan)
{
    const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight(),
                        nBpp = image.BitsPerPixel();
    const bool bKeyed = nBpp == 24 && image.TransparentIndex() >= 0;
    const RGBQUAD clrKey = image.TransparentColor();
    std::vector<std::uint8_t> aBgr(std::size_t{w} * 3);
    std::vector<std::uint8_t> aClear(w);
    // Rows as blue, green, red with the clear flags; palette images are expanded first.
    auto rowAt = [&](std::uint32_t r) {
        const std::uint32_t y = image.KitRowFromTop(r);
        const std::uint8_t* pRow = image.RowBits(y);
        const std::uint8_t* pAlpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
        const int nTrans = image.TransparentIndex();
        for (std::uint32_t x = 0; x < w; ++x) {
            bool bClear = pAlpha && pAlpha[x] < ALPHA_CUTOFF;
            if (nBpp == 24) {
                std::memcpy(&aBgr[3 * x], pRow + 3 * x, 3);
                bClear = bClear ||
                         (bKeyed && pRow[3 * x] == clrKey.rgbBlue &&
                          pRow[3 * x + 1] == clrKey.rgbGreen && pRow[3 * x + 2] == clrKey.rgbRed);
            } else {
                const std::uint8_t v = KitIndexInRow(pRow, x, nBpp);
                const RGBQUAD c = image.PaletteEntry(v);
                aBgr[3 * x] = c.rgbBlue;
                aBgr[3 * x + 1] = c.rgbGreen;
                aBgr[3 * x + 2] = c.rgbRed;
                bClear = bClear || v == nTrans;
            }
            aClear[x] = bClear ? 1 : 0;
        }
    };
    CColourQuantiser quantiser;
    bool bAnyClear = false;
    for (std::uint32_t r = 0; r < h; ++r) {
        rowAt(r);
        quantiser.AddBgr(aBgr.data(), aClear.data(), w);
        bAnyClear = bAnyClear || std::find(aClear.begin(), aClear.end(), 1) != aClear.end();
    }
    std::array<RGBQUAD, 256> aPalette{};
    const std::uint32_t nColours = quantiser.Build(bAnyClear ? 255 : 256, aPalette.data());
    const std::uint32_t nEntries = std::max<std::uint32_t>(2, nColours + (bAnyClear ? 1 : 0));
    plan.table.assign(std::size_t{1} << TableBits(nEntries), GifColorType{0, 0, 0});
    for (std::uint32_t i = 0; i < nColours; ++i)
        plan.table[i] = GifColorType{aPalette[i].rgbRed, aPalette[i].rgbGreen, aPalette[i].rgbBlue};
    plan.transparent = bAnyClear ? static_cast<int>(nColours) : -1;
    plan.indices.resize(std::size_t{w} * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        rowAt(r);
        std::uint8_t* pDst = &plan.indices[std::size_t{r} * w];
        for (std::uint32_t x = 0; x < w; ++x)
            pDst[x] = aClear[x] ? static_cast<std::uint8_t>(nColours)
                                : quantiser.IndexOf(aBgr[3 * x + 2], aBgr[3 * x + 1], aBgr[3 * x]);
    }
}

bool EncodeGif(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t w = image.ImageWidth(), h = image.ImageHeight(),
                        nBpp = image.BitsPerPixel();
    if (w == 0 || h == 0 || (nBpp != 1 && nBpp != 4 && nBpp != 8 && nBpp != 24))
        return image.Fail("%s", TEXT_NULL_IMAGE);
    if (w > GIF_MAX_SIDE || h > GIF_MAX_SIDE)
        return image.Fail("GIF: size %ux%u too large (%u at most)", w, h, GIF_MAX_SIDE);

    GifPlan plan;
    if (nBpp <= 8 && !image.HasAlpha())
        PlanPalette(image, plan);
    else
        PlanQuantised(image, plan);

    std::unique_ptr<ColorMapObject, ColourMapCloser> pMap(
        GifMakeMapObject(static_cast<int>(plan.table.size()), plan.table.data()));
    if (!pMap)
        return image.Fail("GIF: %s", GifText(E_GIF_ERR_NOT_ENOUGH_MEM));
    int nError = 0;
    GifWriterPtr pGif(EGifOpen(&out, &WriteToStream, &nError));
    if (!pGif)
        return image.Fail("GIF: %s", GifText(nError));
    EGifSetGifVersion(pGif.get(), true);
    const int nBits = static_cast<int>(TableBits(static_cast<std::uint32_t>(plan.table.size())));
    auto failed = [&]() { return image.Fail("GIF: write failed: %s", GifText(pGif->Error)); };
    if (EGifPutScreenDesc(pGif.get(), static_cast<int>(w), static_cast<int>(h), nBits, 0,
                          pMap.get()) == GIF_ERROR)
        return failed();
    if (plan.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = plan.transparent;
        GifByteType aExt[GCE_BLOCK_BYTES];
        EGifGCBToExtension(&gcb, aExt);
        if (EGifPutExtension(pGif.get(), GRAPHICS_EXT_FUNC_CODE, GCE_BLOCK_BYTES, aExt) ==
            GIF_ERROR)
            return failed();
    }
    if (EGifPutImageDesc(pGif.get(), 0, 0, static_cast<int>(w), static_cast<int>(h), false,
                         nullptr) == GIF_ERROR)
        return failed();
    for (std::uint32_t r = 0; r < h; ++r) {
        if (EGifPutLine(pGif.get(), &plan.indices[std::size_t{r} * w], static_cast<int>(w)) ==
            GIF_ERROR)
            return failed();
    }
    GifFileType* pRaw = pGif.release();
    if (EGifCloseFile(pRaw, &nError) == GIF_ERROR)
        return image.Fail("GIF: write failed: %s", GifText(nError));
    if (!out.Flush())
        return image.Fail("GIF: write failed");
    return true;
}

} // namespace

bool GifIsFormat(std::span<const std::uint8_t> head)
{
    return HasGifSignature(head);
}

bool GifDecode(CKitImage& image, CKitStream& in)
{
    try {
        return DecodeGif(image, in);
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}

bool GifEncode(const CKitImage& image, CKitStream& out)
{
    try {
        return EncodeGif(image, out);
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
}
