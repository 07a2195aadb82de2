#include "imaging/KitImage.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

// Quarter turns. In kit coordinates (x from the left, y from the bottom) of a W x H source,
// a left turn gives dst(x', y') = src(y', H - 1 - x') and a right turn dst(x', y') =
// src(W - 1 - y', x'); the result is H x W. Each destination row is one source column, so the
// work is a transpose: it runs in square tiles small enough that the source lines a tile
// reads stay in the first-level cache while the tile's destination rows are written in order,
// and the next tile's source lines are asked for while the current one is copied.

namespace
{

// Tile sides in elements. A 24-bit tile of 64 x 64 reads 192 bytes (three cache lines) of
// 64 source rows and writes as much to 64 destination rows, about 24 KiB together; 8-bit
// tiles go to 128 so each row piece is still a couple of whole lines.
constexpr std::uint32_t TILE_24 = 64;
constexpr std::uint32_t TILE_8 = 128;

// The 8 x 8 byte blocks below treat a 64-bit load as bytes in address order from the low end.
static_assert(std::endian::native == std::endian::little, "the turn kernels assume little endian");

// One plane to turn: bytes per element 1 (8-bit pixels, alpha) or 3 (24-bit pixels).
struct TurnPlane {
    const std::uint8_t* src = nullptr;
    std::size_t srcRowBytes = 0;
    std::uint32_t width = 0; // of the source
    std::uint32_t height = 0;
    std::uint8_t* dst = nullptr;
    std::size_t dstRowBytes = 0;
};

inline std::uint32_t Load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store64(std::uint8_t* p, std::uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Exchanges the bits of x selected by (mask << shift) with the bits of y selected by mask.
inline void SwapMasked(std::uint64_t& x, std::uint64_t& y, unsigned shift, std::uint64_t mask)
{
    const std::uint64_t t = ((x >> shift) ^ y) & mask;
    y ^= t;
    x ^= t << shift;
}

// Transposes an 8 x 8 byte block held as eight words: byte c of a[r] becomes byte r of a[c].
inline void Transpose8x8(std::uint64_t (&a)[8])
{
    for (int r = 0; r < 8; r += 2)
        SwapMasked(a[r], a[r + 1], 8, 0x00FF00FF00FF00FFull);
    for (int r = 0; r < 8; r += 4) {
        SwapMasked(a[r], a[r + 2], 16, 0x0000FFFF0000FFFFull);
        SwapMasked(a[r + 1], a[r + 3], 16, 0x0000FFFF0000FFFFull);
    }
    for (int r = 0; r < 4; ++r)
        SwapMasked(a[r], a[r + 4], 32, 0x00000000FFFFFFFFull);
}

// Where destination pixel (x', y') of a turned plane comes from, as a source address; the
// next destination column is one source row further (down for a left turn, up for a right).
struct TurnMap {
    const TurnPlane& p;
    bool bLeft;
    int nElem;
    const std::uint8_t* At(std::uint32_t xDst, std::uint32_t yDst) const
    {
        const std::uint32_t xSrc = bLeft ? yDst : p.width - 1 - yDst;
        const std::uint32_t ySrc = bLeft ? p.height - 1 - xDst : xDst;
        return p.src + p.srcRowBytes * ySrc + std::size_t{xSrc} * nElem;
    }
    std::ptrdiff_t Step() const
    {
        const auto n = static_cast<std::ptrdiff_t>(p.srcRowBytes);
        return bLeft ? -n : n;
    }
};

// Asks for the source lines of the destination tile at columns [tx, tx + n), rows from ty,
// which the hardware cannot guess: each lies a whole row away from the last. Each source row
// holds the tile's piece at the same columns; a piece is at most nBytes long (a tile's side),
// and a prefetch past the piece's end is harmless. Always inlined: as a separate function the
// compiler finds it free of effects and drops the calls.
template <std::size_t nBytes>
[[gnu::always_inline]] inline void PrefetchTile(const TurnMap& map, std::uint32_t tx,
                                                std::uint32_t n, std::uint32_t ty,
                                                std::uint32_t nRows)
{
    // The lowest source column is at the tile's first destination row for a left turn, at its
    // last for a right turn.
    const std::uint8_t* s = map.At(tx, map.bLeft ? ty : ty + nRows - 1);
    for (std::uint32_t i = 0; i < n; ++i, s += map.Step()) {
        for (std::size_t o = 0; o < nBytes; o += 64)
            __builtin_prefetch(s + o);
        __builtin_prefetch(s + nBytes - 1);
    }
}

// n elements of one destination row from a source column walked with a signed byte step.
// For 3-byte elements, bWide moves four bytes at once: the fourth byte stored lands on the
// next element, which the following store overwrites; the last element moves three bytes.
// The caller allows bWide only where every fourth byte read still lies inside the source row.
template <int E, bool bWide>
inline void TurnSpan(const std::uint8_t* s, std::ptrdiff_t step, std::uint8_t* d, std::uint32_t n)
{
    if constexpr (E == 1) {
        for (std::uint32_t i = 0; i < n; ++i, s += step)
            d[i] = *s;
    } else if constexpr (bWide) {
        std::uint32_t i = 0;
        for (; i + 1 < n; ++i, s += step, d += 3)
            Store32(d, Load32(s));
        std::memcpy(d, s, 3);
    } else {
        for (std::uint32_t i = 0; i < n; ++i, s += step, d += 3)
            std::memcpy(d, s, 3);
    }
}

// Eight destination rows from yd, n8 columns from tx (a multiple of 8), in 8 x 8 blocks: eight
// source rows are read eight bytes at a time, transposed in registers and stored as eight
// destination words. A right turn reads the source columns in falling order, so each word
// is byte-reversed first.
void TurnBlocks8(const TurnMap& map, std::uint32_t tx, std::uint32_t n8, std::uint32_t yd)
{
    const TurnPlane& p = map.p;
    const std::ptrdiff_t step = map.Step();
    for (std::uint32_t i = 0; i < n8; i += 8) {
        // Columns yd .. yd + 7 of the source (left) or W - 8 - yd .. W - 1 - yd (right).
        const std::uint8_t* s = map.bLeft ? map.At(tx + i, yd) : map.At(tx + i, yd + 7);
        std::uint64_t a[8];
        for (int r = 0; r < 8; ++r, s += step)
            a[r] = map.bLeft ? Load64(s) : __builtin_bswap64(Load64(s));
        Transpose8x8(a);
        std::uint8_t* d = p.dst + p.dstRowBytes * yd + tx + i;
        for (int c = 0; c < 8; ++c, d += p.dstRowBytes)
            Store64(d, a[c]);
    }
}

template <int E> void TurnBytes(const TurnPlane& p, bool bLeft)
{
    constexpr std::uint32_t TILE = E == 1 ? TILE_8 : TILE_24;
    const TurnMap map{p, bLeft, E};
    const std::uint32_t nDstW = p.height, nDstH = p.width;
    for (std::uint32_t ty = 0; ty < nDstH; ty += TILE) {
        const std::uint32_t yEnd = std::min(ty + TILE, nDstH);
        for (std::uint32_t tx = 0; tx < nDstW; tx += TILE) {
            const std::uint32_t n = std::min(TILE, nDstW - tx);
            if (tx + TILE < nDstW)
                PrefetchTile<std::size_t{TILE} * E>(
                    map, tx + TILE, std::min(TILE, nDstW - tx - TILE), ty, yEnd - ty);
            std::uint32_t yd = ty;
            if constexpr (E == 1) {
                const std::uint32_t n8 = n & ~7u;
                for (; yd + 8 <= yEnd; yd += 8) {
                    TurnBlocks8(map, tx, n8, yd);
                    for (std::uint32_t c = 0; c < 8 && n8 < n; ++c)
                        TurnSpan<1, false>(map.At(tx + n8, yd + c), map.Step(),
                                           p.dst + p.dstRowBytes * (yd + c) + tx + n8, n - n8);
                }
            }
            for (; yd < yEnd; ++yd) {
                const std::uint32_t xSrc = bLeft ? yd : p.width - 1 - yd;
                const std::uint8_t* s = map.At(tx, yd);
                std::uint8_t* d = p.dst + p.dstRowBytes * yd + std::size_t{tx} * E;
                if constexpr (E == 3) {
                    if (std::size_t{xSrc} * 3 + 4 <= p.srcRowBytes)
                        TurnSpan<3, true>(s, map.Step(), d, n);
                    else
                        TurnSpan<3, false>(s, map.Step(), d, n);
                } else {
                    TurnSpan<1, false>(s, map.Step(), d, n);
                }
            }
        }
    }
}

// 1- and 4-bit pixels. Source columns are taken eight at a time from a byte-aligned group
// (one byte at 1 bit, four at 4 bits, inside the padded row); each of the eight becomes one
// destination row, assembled in a register and stored a byte at a time.
template <std::uint32_t BPP> void TurnPacked(const KitPixels& src, KitPixels& dst, bool bLeft)
{
    constexpr std::uint32_t PER_BYTE = 8 / BPP;
    constexpr std::uint32_t MASK = (1u << BPP) - 1;
    const std::uint32_t nDstW = src.height;
    for (std::uint32_t xGroup = 0; xGroup < src.width; xGroup += 8) {
        const std::uint32_t nCols = std::min(8u, src.width - xGroup);
        std::uint8_t* apRow[8];
        for (std::uint32_t j = 0; j < nCols; ++j) {
            const std::uint32_t xSrc = xGroup + j;
            const std::uint32_t yDst = bLeft ? xSrc : src.width - 1 - xSrc;
            apRow[j] = dst.first + dst.rowBytes * yDst;
        }
        const std::size_t nGroupByte = std::size_t{xGroup} * BPP / 8;
        std::uint32_t aAcc[8] = {};
        for (std::uint32_t xd = 0; xd < nDstW; ++xd) {
            const std::uint32_t ySrc = bLeft ? src.height - 1 - xd : xd;
            const std::uint8_t* s = src.first + src.rowBytes * ySrc + nGroupByte;
            // The group's pixels, first pixel in the top bits of a 32-bit word.
            std::uint32_t nBits;
            if constexpr (BPP == 1)
                nBits = std::uint32_t{s[0]} << 24;
            else
                nBits = LoadU32BE(s);
            for (std::uint32_t j = 0; j < nCols; ++j)
                aAcc[j] = (aAcc[j] << BPP) | ((nBits >> (32 - BPP * (j + 1))) & MASK);
            if (xd % PER_BYTE == PER_BYTE - 1) {
                for (std::uint32_t j = 0; j < nCols; ++j) {
                    apRow[j][xd / PER_BYTE] = static_cast<std::uint8_t>(aAcc[j]);
                    aAcc[j] = 0;
                }
            }
        }
        const std::uint32_t nTail = nDstW % PER_BYTE;
        if (nTail) {
            for (std::uint32_t j = 0; j < nCols; ++j)
                apRow[j][nDstW / PER_BYTE] =
                    static_cast<std::uint8_t>(aAcc[j] << (BPP * (PER_BYTE - nTail)));
        }
    }
}

} // namespace

bool CKitImage::Turn(bool bLeft, CKitImage* pDst)
{
    if (!m_pPixels)
        return Fail("%s", TEXT_NULL_IMAGE);
    CKitImage turned;
    if (!turned.Create(m_nHeight, m_nWidth, m_nBpp, m_nFormat))
        return FailFrom(turned);
    // Planes are filled completely below, so they need no clearing first.
    const std::size_t nPlane = std::size_t{m_nWidth} * m_nHeight;
    auto makePlane = [&](const std::shared_ptr<CKitBuffer>& pFrom) -> std::shared_ptr<CKitBuffer> {
        if (!pFrom)
            return nullptr;
        if (nPlane > KitMemoryLimit()) {
            Fail("%s", TEXT_MAX_MEMORY);
            return nullptr;
        }
        auto pPlane = CKitBuffer::AllocateForOverwrite(nPlane);
        if (!pPlane)
            Fail("%s", TEXT_NO_MEMORY);
        return pPlane;
    };
    turned.m_pAlpha = makePlane(m_pAlpha);
    if (m_pAlpha && !turned.m_pAlpha)
        return false;

    const KitPixels src = std::as_const(*this).Pixels(); // reading must not un-share
    KitPixels dst{turned.m_pPixels->Data(), turned.m_nWidth, turned.m_nHeight, m_nBpp,
                  turned.m_nRowBytes};
    auto plane = [&](const std::uint8_t* pSrc, std::size_t nSrcRow, std::uint8_t* pOut,
                     std::size_t nDstRow) {
        return TurnPlane{pSrc, nSrcRow, m_nWidth, m_nHeight, pOut, nDstRow};
    };
    switch (m_nBpp) {
    case 1:
        TurnPacked<1>(src, dst, bLeft);
        break;
    case 4:
        TurnPacked<4>(src, dst, bLeft);
        break;
    case 8:
        TurnBytes<1>(plane(src.first, src.rowBytes, dst.first, dst.rowBytes), bLeft);
        break;
    default:
        TurnBytes<3>(plane(src.first, src.rowBytes, dst.first, dst.rowBytes), bLeft);
        break;
    }
    if (m_pAlpha)
        TurnBytes<1>(plane(m_pAlpha->Data(), m_nWidth, turned.m_pAlpha->Data(), m_nHeight), bLeft);

    turned.m_nPaletteSize = m_nPaletteSize;
    turned.m_aPalette = m_aPalette;
    turned.m_nTransIndex = m_nTransIndex;
    turned.m_clrTrans = m_clrTrans;
    // Each pixel keeps its printed size, so the resolutions stay as they were, not exchanged.
    turned.m_nDpiX = m_nDpiX;
    turned.m_nDpiY = m_nDpiY;
    turned.m_nJpegQuality = m_nJpegQuality;
    turned.m_nFrame = m_nFrame;
    turned.m_nFrameCount = m_nFrameCount;
    CKitImage& target = pDst ? *pDst : *this;
    std::memcpy(turned.m_szLastError, target.m_szLastError, sizeof m_szLastError);
    target = std::move(turned);
    return true;
}
