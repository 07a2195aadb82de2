#pragma once
// Colour reduction for writers of palette formats: an exact palette when an image has few
// colours, otherwise variance-based median cut over a 6-bit-per-channel histogram in a
// weighted colour space, refined by k-means passes. Pixels then map through a table indexed
// by histogram cell, so mapping costs one lookup a pixel.
//
// Header-only so that a codec file can use it without a build change. Allocation may throw
// std::bad_alloc; callers sit behind a codec boundary that catches it.

#include "imaging/KitTypes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// A set of up to CAPACITY distinct 24-bit colours with an index each, in order of arrival.
// Once more colours arrive than fit, it stays overflowed and answers nothing.
class CColourSet
{
public:
    static constexpr std::uint32_t CAPACITY = 256;

    // False once the set has overflowed.
    bool Add(std::uint32_t nRgb)
    {
        if (m_bOverflow)
            return false;
        std::uint32_t nSlot = Hash(nRgb);
        while (m_aKeys[nSlot] != EMPTY) {
            if (m_aKeys[nSlot] == nRgb)
                return true;
            nSlot = (nSlot + 1) & (SLOTS - 1);
        }
        if (m_nCount == CAPACITY) {
            m_bOverflow = true;
            return false;
        }
        m_aKeys[nSlot] = nRgb;
        m_aIndex[nSlot] = static_cast<std::uint8_t>(m_nCount);
        m_aColours[m_nCount++] = nRgb;
        return true;
    }

    bool Overflowed() const { return m_bOverflow; }
    std::uint32_t Count() const { return m_nCount; }
    std::uint32_t ColourAt(std::uint32_t i) const { return m_aColours[i]; }

    // The index of a colour that was added; 0 for one that was not.
    std::uint8_t IndexOf(std::uint32_t nRgb) const
    {
        std::uint32_t nSlot = Hash(nRgb);
        while (m_aKeys[nSlot] != EMPTY) {
            if (m_aKeys[nSlot] == nRgb)
                return m_aIndex[nSlot];
            nSlot = (nSlot + 1) & (SLOTS - 1);
        }
        return 0;
    }

private:
    static constexpr std::uint32_t SLOTS = 1024; // load stays at or below a quarter
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

    static std::uint32_t Hash(std::uint32_t v) { return (v * 2654435761u) >> 22; }

    std::array<std::uint32_t, SLOTS> m_aKeys = MakeEmpty();
    std::array<std::uint8_t, SLOTS> m_aIndex{};
    std::array<std::uint32_t, CAPACITY> m_aColours{};
    std::uint32_t m_nCount = 0;
    bool m_bOverflow = false;

    static std::array<std::uint32_t, SLOTS> MakeEmpty()
    {
        std::array<std::uint32_t, SLOTS> a;
        a.fill(EMPTY);
        return a;
    }
};

inline std::uint32_t PackRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// Collects pixels, then builds a palette of at most nMaxColours entries and maps pixels to it.
class CColourQuantiser
{
public:
    // Adds n pixels of blue, green, red bytes; pixels whose pSkip byte is nonzero are left out.
    void AddBgr(const std::uint8_t* pBgr, const std::uint8_t* pSkip, std::size_t n)
    {
        if (m_aCells.empty())
            m_aCells.assign(CELLS, Cell{});
        for (std::size_t i = 0; i < n; ++i, pBgr += 3) {
            if (pSkip && pSkip[i])
                continue;
            const std::uint8_t b = pBgr[0], g = pBgr[1], r = pBgr[2];
            if (!m_exact.Overflowed())
                m_exact.Add(PackRgb(r, g, b));
            Cell& cell = m_aCells[CellOf(r, g, b)];
            ++cell.n;
            cell.r += r & LOW_MASK;
            cell.g += g & LOW_MASK;
            cell.b += b & LOW_MASK;
        }
    }

    // Builds the palette into pPalette (nMaxColours entries at most, 1 to 256) and returns the
    // number of entries used: every distinct colour when they fit, else a reduced set.
    std::uint32_t Build(std::uint32_t nMaxColours, RGBQUAD* pPalette)
    {
        nMaxColours = std::clamp<std::uint32_t>(nMaxColours, 1, 256);
        if (m_aCells.empty())
            return 0;
        if (!m_exact.Overflowed() && m_exact.Count() <= nMaxColours) {
            m_bExact = true;
            for (std::uint32_t i = 0; i < m_exact.Count(); ++i) {
                const std::uint32_t c = m_exact.ColourAt(i);
                pPalette[i] =
                    RGBQUAD{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                            static_cast<std::uint8_t>(c >> 16), 0};
            }
            return m_exact.Count();
        }
        CollectPoints();
        std::vector<Centre> aCentres = MedianCut(nMaxColours);
        for (int nPass = 0; nPass < KMEANS_PASSES; ++nPass)
            Refine(aCentres);
        AssignCells(aCentres);
        for (std::size_t k = 0; k < aCentres.size(); ++k) {
            auto channel = [](double v, double fScale) {
                return static_cast<std::uint8_t>(std::clamp(v / fScale + 0.5, 0.0, 255.0));
            };
            pPalette[k] =
                RGBQUAD{channel(aCentres[k].x[2], SCALE[2]), channel(aCentres[k].x[1], SCALE[1]),
                        channel(aCentres[k].x[0], SCALE[0]), 0};
        }
        return static_cast<std::uint32_t>(aCentres.size());
    }

    // The palette index of a colour that was added before Build.
    std::uint8_t IndexOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) const
    {
        if (m_bExact)
            return m_exact.IndexOf(PackRgb(r, g, b));
        return m_aMap[CellOf(r, g, b)];
    }

private:
    // Channel weights (square roots of the weights on squared differences): the eye tells
    // green steps apart best and blue ones least.
    static constexpr double SCALE[3] = {0.90, 1.0, 0.72}; // red, green, blue
    static constexpr int KMEANS_PASSES = 3;
    static constexpr std::uint32_t CELL_BITS = 6;
    static constexpr std::uint32_t CELLS = 1u << (3 * CELL_BITS);
    static constexpr std::uint32_t LEVELS = 1u << CELL_BITS;

    static constexpr std::uint32_t LOW_MASK = (1u << (8 - CELL_BITS)) - 1;

    // Pixel count and the sums of the bits below the cell's own, which keeps the sums
    // small enough for 32 bits (at most 3 a pixel) and the table small enough for the cache.
    struct Cell {
        std::uint32_t n = 0;
        std::uint32_t r = 0, g = 0, b = 0;
    };
    // A histogram cell's mean colour in weighted space, with its pixel count.
    struct Point {
        double x[3];
        double w;
        std::uint32_t cell;
    };
    struct Centre {
        double x[3];
    };
    struct Box {
        std::size_t begin, end; // range of m_aPoints
        double sse;
    };

    static std::uint32_t CellOf(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        constexpr std::uint32_t s = 8 - CELL_BITS;
        return ((std::uint32_t{r} >> s) << (2 * CELL_BITS)) |
               ((std::uint32_t{g} >> s) << CELL_BITS) | (std::uint32_t{b} >> s);
    }

    void CollectPoints()
    {
        m_aPoints.clear();
        for (std::uint32_t i = 0; i < CELLS; ++i) {
            const Cell& c = m_aCells[i];
            if (c.n == 0)
                continue;
            const double n = c.n;
            constexpr std::uint32_t s = 8 - CELL_BITS, m = (1u << CELL_BITS) - 1;
            const double r = ((i >> (2 * CELL_BITS)) << s) + c.r / n;
            const double g = (((i >> CELL_BITS) & m) << s) + c.g / n;
            const double b = ((i & m) << s) + c.b / n;
            m_aPoints.push_back(Point{{r * SCALE[0], g * SCALE[1], b * SCALE[2]}, n, i});
        }
    }

    // Sum of squared distances of a range from its weighted mean.
    double RangeSse(std::size_t nBegin, std::size_t nEnd) const
    {
        double w = 0, s[3] = {0, 0, 0}, q = 0;
        for (std::size_t i = nBegin; i < nEnd; ++i) {
            const Point& p = m_aPoints[i];
            w += p.w;
            for (int c = 0; c < 3; ++c) {
                s[c] += p.w * p.x[c];
                q += p.w * p.x[c] * p.x[c];
            }
        }
        return w > 0 ? q - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / w : 0;
    }

    // Splits the box with the largest error until there are nMax boxes or none can split.
    // Each split takes the axis and position that leave the smallest summed error.
    std::vector<Centre> MedianCut(std::uint32_t nMax)
    {
        std::vector<Box> aBoxes{Box{0, m_aPoints.size(), RangeSse(0, m_aPoints.size())}};
        while (aBoxes.size() < nMax) {
            std::size_t nPick = aBoxes.size();
            for (std::size_t i = 0; i < aBoxes.size(); ++i) {
                if (aBoxes[i].end - aBoxes[i].begin >= 2 && aBoxes[i].sse > 0 &&
                    (nPick == aBoxes.size() || aBoxes[i].sse > aBoxes[nPick].sse))
                    nPick = i;
            }
            if (nPick == aBoxes.size())
                break;
            const Box box = aBoxes[nPick];
            // Candidate cuts lie between histogram levels of one axis: the points of the box
            // are summed per level, so no sorting is needed to weigh every cut.
            int nBestAxis = -1;
            std::uint32_t nBestLevel = 0;
            double fBestGain = -1;
            for (int nAxis = 0; nAxis < 3; ++nAxis) {
                std::array<std::array<double, 4>, LEVELS> aLevels{};
                for (std::size_t i = box.begin; i < box.end; ++i) {
                    const Point& p = m_aPoints[i];
                    std::array<double, 4>& a = aLevels[LevelOf(p, nAxis)];
                    a[0] += p.w;
                    for (int c = 0; c < 3; ++c)
                        a[1 + c] += p.w * p.x[c];
                }
                std::array<double, 4> all{};
                for (const auto& a : aLevels)
                    for (int c = 0; c < 4; ++c)
                        all[c] += a[c];
                std::array<double, 4> lo{};
                for (std::uint32_t k = 0; k + 1 < LEVELS; ++k) {
                    for (int c = 0; c < 4; ++c)
                        lo[c] += aLevels[k][c];
                    const double wLo = lo[0], wHi = all[0] - lo[0];
                    if (wLo <= 0 || wHi <= 0)
                        continue;
                    double fLo = 0, fHi = 0;
                    for (int c = 1; c < 4; ++c) {
                        fLo += lo[c] * lo[c];
                        const double h = all[c] - lo[c];
                        fHi += h * h;
                    }
                    const double fGain = fLo / wLo + fHi / wHi;
                    if (fGain > fBestGain) {
                        fBestGain = fGain;
                        nBestAxis = nAxis;
                        nBestLevel = k;
                    }
                }
            }
            if (nBestAxis < 0) { // every point on one level of every axis: cannot split
                aBoxes[nPick].sse = 0;
                continue;
            }
            const auto itMid =
                std::partition(m_aPoints.begin() + static_cast<std::ptrdiff_t>(box.begin),
                               m_aPoints.begin() + static_cast<std::ptrdiff_t>(box.end),
                               [&](const Point& p) { return LevelOf(p, nBestAxis) <= nBestLevel; });
            const auto nMid = static_cast<std::size_t>(itMid - m_aPoints.begin());
            aBoxes[nPick] = Box{box.begin, nMid, RangeSse(box.begin, nMid)};
            aBoxes.push_back(Box{nMid, box.end, RangeSse(nMid, box.end)});
        }
        std::vector<Centre> aCentres;
        for (const Box& box : aBoxes) {
            double w = 0, s[3] = {0, 0, 0};
            for (std::size_t i = box.begin; i < box.end; ++i) {
                w += m_aPoints[i].w;
                for (int c = 0; c < 3; ++c)
                    s[c] += m_aPoints[i].w * m_aPoints[i].x[c];
            }
            aCentres.push_back(Centre{{s[0] / w, s[1] / w, s[2] / w}});
        }
        return aCentres;
    }

    static std::uint32_t LevelOf(const Point& p, int nAxis)
    {
        constexpr std::uint32_t m = LEVELS - 1;
        switch (nAxis) {
        case 0:
            return p.cell >> (2 * CELL_BITS);
        case 1:
            return (p.cell >> CELL_BITS) & m;
        default:
            return p.cell & m;
        }
    }

    // Nearest centre by weighted distance. Centres are sorted on green (the widest weighted
    // axis), so the search walks out from the closest green value and stops once the green
    // gap alone exceeds the best distance.
    struct CNearest {
        std::vector<Centre> aSorted;
        std::vector<std::uint32_t> aOrder;

        explicit CNearest(const std::vector<Centre>& aCentres)
        {
            aOrder.resize(aCentres.size());
            for (std::uint32_t i = 0; i < aOrder.size(); ++i)
                aOrder[i] = i;
            std::sort(aOrder.begin(), aOrder.end(), [&aCentres](std::uint32_t a, std::uint32_t b) {
                return aCentres[a].x[1] < aCentres[b].x[1];
            });
            for (std::uint32_t i : aOrder)
                aSorted.push_back(aCentres[i]);
        }

        std::uint32_t Find(const double* x) const
        {
            const std::size_t n = aSorted.size();
            std::size_t nStart = static_cast<std::size_t>(
                std::lower_bound(aSorted.begin(), aSorted.end(), x[1],
                                 [](const Centre& c, double v) { return c.x[1] < v; }) -
                aSorted.begin());
            if (nStart == n)
                nStart = n - 1;
            double fBest = 1e300;
            std::size_t nBest = nStart;
            auto visit = [&](std::size_t i) {
                const double d0 = aSorted[i].x[0] - x[0], d1 = aSorted[i].x[1] - x[1],
                             d2 = aSorted[i].x[2] - x[2];
                const double d = d0 * d0 + d1 * d1 + d2 * d2;
                if (d < fBest) {
                    fBest = d;
                    nBest = i;
                }
            };
            std::size_t lo = nStart + 1, hi = nStart;
            bool bLo = true, bHi = true;
            while (bLo || bHi) {
                if (bHi) {
                    if (hi < n) {
                        const double g = aSorted[hi].x[1] - x[1];
                        if (g * g >= fBest)
                            bHi = false;
                        else
                            visit(hi++);
                    } else {
                        bHi = false;
                    }
                }
                if (bLo) {
                    if (lo > 0) {
                        const double g = x[1] - aSorted[lo - 1].x[1];
                        if (g * g >= fBest)
                            bLo = false;
                        else
                            visit(--lo);
                    } else {
                        bLo = false;
                    }
                }
            }
            return aOrder[nBest];
        }
    };

    // One k-means pass over the histogram points: every centre moves to the weighted mean of
    // the points nearest to it; a centre that wins no point stays where it is.
    void Refine(std::vector<Centre>& aCentres) const
    {
        const CNearest nearest(aCentres);
        std::vector<double> aSums(4 * aCentres.size(), 0.0);
        for (const Point& p : m_aPoints) {
            double* s = &aSums[4 * nearest.Find(p.x)];
            s[0] += p.w;
            for (int c = 0; c < 3; ++c)
                s[1 + c] += p.w * p.x[c];
        }
        for (std::size_t k = 0; k < aCentres.size(); ++k) {
            const double* s = &aSums[4 * k];
            if (s[0] > 0)
                aCentres[k] = Centre{{s[1] / s[0], s[2] / s[0], s[3] / s[0]}};
        }
    }

    void AssignCells(const std::vector<Centre>& aCentres)
    {
        const CNearest nearest(aCentres);
        m_aMap.assign(CELLS, 0);
        for (const Point& p : m_aPoints)
            m_aMap[p.cell] = static_cast<std::uint8_t>(nearest.Find(p.x));
    }

    std::vector<Cell> m_aCells;
    std::vector<Point> m_aPoints;
    std::vector<std::uint8_t> m_aMap;
    CColourSet m_exact;
    bool m_bExact = false;
};
