#include "view/ViewGeometry.h"

#include "framework/TextFormat.h"

#include <algorithm>
#include <cmath>

std::int32_t ZoomedLength(std::uint32_t n, float f)
{
    const double fLength = static_cast<double>(n) * static_cast<double>(f);
    return static_cast<std::int32_t>(std::clamp(std::trunc(fLength), 0.0, double{INT32_MAX}));
}

ScrollSteps ScrollStepsFor(std::int32_t nTotal)
{
    const std::int32_t nPage = std::max(nTotal, 0) / 10;
    return {nPage, nPage / 10};
}

ViewPoint ClientToImagePoint(ViewPoint ptClient, ViewPoint ptScroll, float f)
{
    const auto convert = [f](std::int32_t nClient, std::int32_t nScroll) {
        const float fQuotient = static_cast<float>(static_cast<double>(nClient) + nScroll) / f;
        return static_cast<std::int32_t>(
            std::clamp(std::trunc(fQuotient), float{INT32_MIN}, float{INT32_MAX - 127}));
    };
    return {convert(ptClient.x, ptScroll.x), convert(ptClient.y, ptScroll.y)};
}

bool ImagePixelsUnder(const RECT& rcLogical, float f, std::uint32_t nWidth, std::uint32_t nHeight,
                      RECT& rcImage)
{
    if (!(f > 0) || nWidth == 0 || nHeight == 0)
        return false;
    const double l = std::min(rcLogical.left, rcLogical.right);
    const double r = std::max(rcLogical.left, rcLogical.right);
    const double t = std::min(rcLogical.top, rcLogical.bottom);
    const double b = std::max(rcLogical.top, rcLogical.bottom);
    const double fScale = f;
    const auto clampTo = [](double v, std::uint32_t nMax) {
        return static_cast<std::int32_t>(std::clamp(v, -1.0, static_cast<double>(nMax)));
    };
    const std::int32_t x1 = clampTo(std::floor(l / fScale), nWidth);
    const std::int32_t x2 = clampTo(std::ceil(r / fScale) - 1, nWidth);
    const std::int32_t y1 = clampTo(std::floor(t / fScale), nHeight);
    const std::int32_t y2 = clampTo(std::ceil(b / fScale) - 1, nHeight);
    rcImage =
        RECT{std::max(x1, 0), std::max(y1, 0), std::min(x2, static_cast<std::int32_t>(nWidth) - 1),
             std::min(y2, static_cast<std::int32_t>(nHeight) - 1)};
    return rcImage.left <= rcImage.right && rcImage.top <= rcImage.bottom;
}

RECT LimitToPicture(const RECT& rc, std::int32_t nWd, std::int32_t nHd)
{
    return {std::max(rc.left, 0), std::max(rc.top, 0), std::min(rc.right, nWd),
            std::min(rc.bottom, nHd)};
}

std::string ReadoutText(const CKitImage& image, std::int32_t x, std::int32_t y)
{
    if (!image.HasPixels() || !image.IsInside(x, y))
        return " ";
    const auto xKit = static_cast<std::uint32_t>(x);
    const auto yKit = image.KitRowFromTop(static_cast<std::uint32_t>(y));
    const int nIndex = image.PixelIndexAt(xKit, yKit);
    const RGBQUAD clr = image.PixelColorAt(xKit, yKit, true);
    const int nAlpha = image.HasAlpha()
                           ? image.AlphaAt(xKit, yKit)
                           : image.PaletteEntry(static_cast<std::uint32_t>(nIndex)).rgbReserved;
    return FormatText("x: %d y: %d  idx: %d", x, y, nIndex) +
           FormatText("  RGBA: (%d, %d, %d, %d)", clr.rgbRed, clr.rgbGreen, clr.rgbBlue, nAlpha);
}
