/*
 * Converts lengths, points and rectangles between the window, the zoomed picture and the image's
 * own pixels, and formats the readout for one pixel. The functions keep no state, so a result
 * depends only on the arguments. FitZoomFactor tests its answer with ZoomedLength, so a change to
 * the rounding there also changes which factors count as fitting.
 */
#include "view/ViewGeometry.h"

#include "framework/TextFormat.h"

#include <algorithm>
#include <cmath>

std::int32_t ZoomedLength(std::uint32_t n, float f)
{
    const double fLength = static_cast<double>(n) * static_cast<double>(f);
    // Clamped before the cast, because converting a double outside the int32 range is undefined. A
    // length of 5 at 0.5 gives 2.
    return static_cast<std::int32_t>(std::clamp(std::trunc(fLength), 0.0, double{INT32_MAX}));
}

float FitZoomFactor(std::uint32_t nWidth, std::uint32_t nHeight, std::int32_t nClientW,
                    std::int32_t nClientH)
{
    if (nWidth == 0 || nHeight == 0 || nClientW <= 0 || nClientH <= 0)
        return 0.0f;
    const double fFit =
        std::min(static_cast<double>(nClientW) / nWidth, static_cast<double>(nClientH) / nHeight);
    // Rounding to single precision may land a hair above the quotient: step down until the
    // zoomed picture fits.
    float f = static_cast<float>(fFit);
    // Truncation absorbs a tiny excess: 3000 into 600 gives 0.2f, slightly above 0.2, yet the
    // zoomed length is still 600.
    while (f > 0.0f && (ZoomedLength(nWidth, f) > nClientW || ZoomedLength(nHeight, f) > nClientH))
        f = std::nextafter(f, 0.0f);
    return f;
}

ViewPoint ScrollKeepingPoint(ViewPoint ptClient, ViewPoint ptScroll, float fOld, float fNew)
{
    const auto keep = [fOld, fNew](std::int32_t nClient, std::int32_t nScroll) {
        // The picture point under the client point, in image pixels (fractional).
        const double fImage = (static_cast<double>(nClient) + nScroll) / fOld;
        // With client 100 and scroll 50, going from 1 to 2 puts image point 150 at 300, so the
        // scroll becomes 200.
        const double fScroll = std::round(fImage * fNew - nClient);
        return static_cast<std::int32_t>(std::clamp(fScroll, 0.0, double{INT32_MAX}));
    };
    // Written as negated comparisons so that NaN is rejected too, before keep divides by fOld.
    if (!(fOld > 0.0f) || !(fNew > 0.0f))
        return ptScroll;
    return {keep(ptClient.x, ptScroll.x), keep(ptClient.y, ptScroll.y)};
}

ScrollSteps ScrollStepsFor(std::int32_t nTotal)
{
    const std::int32_t nPage = std::max(nTotal, 0) / 10;
    // Integer division: a total of 1234 gives 123 and 12, and a total below 100 gives a line step
    // of 0.
    return {nPage, nPage / 10};
}

ViewPoint ClientToImagePoint(ViewPoint ptClient, ViewPoint ptScroll, float f)
{
    const auto convert = [f](std::int32_t nClient, std::int32_t nScroll) {
        const float fQuotient = static_cast<float>(static_cast<double>(nClient) + nScroll) / f;
        // INT32_MAX itself would round up to 2^31 as a float and overflow the cast; INT32_MAX -
        // 127 is the largest float that fits.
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
        return static_cast<std::int32_t>(std::clamp(v, 0.0, static_cast<double>(nMax)));
    };
    // Partly covered pixels count: logical 3 to 5 at factor 2 gives columns [1, 3).
    rcImage =
        RECT{clampTo(std::floor(l / fScale), nWidth), clampTo(std::floor(t / fScale), nHeight),
             clampTo(std::ceil(r / fScale), nWidth), clampTo(std::ceil(b / fScale), nHeight)};
    // A rectangle wholly off the image has both edges clamped to the same bound, so it fails here
    // with rcImage already written.
    return rcImage.left < rcImage.right && rcImage.top < rcImage.bottom;
}

RECT LimitToPicture(const RECT& rc, std::int32_t nWd, std::int32_t nHd)
{
    // A rectangle beyond the picture comes out inverted: 120 to 150 limited to 100 has left 120
    // and right 100.
    return {std::max(rc.left, 0), std::max(rc.top, 0), std::min(rc.right, nWd),
            std::min(rc.bottom, nHd)};
}

std::string ReadoutText(const CKitImage& image, std::int32_t x, std::int32_t y)
{
    if (!image.HasPixels() || !image.IsInside(x, y))
        return " ";
    const auto xKit = static_cast<std::uint32_t>(x);
    // Only the pixel lookups use the flipped row; the text shows y from the top.
    const auto yKit = image.KitRowFromTop(static_cast<std::uint32_t>(y));
    const int nIndex = image.PixelIndexAt(xKit, yKit);
    const RGBQUAD clr = image.PixelColorAt(xKit, yKit, true);
    const int nAlpha = image.HasAlpha()
                           ? image.AlphaAt(xKit, yKit)
                           : image.PaletteEntry(static_cast<std::uint32_t>(nIndex)).rgbReserved;
    return FormatText("x: %d y: %d  idx: %d", x, y, nIndex) +
           FormatText("  RGBA: (%d, %d, %d, %d)", clr.rgbRed, clr.rgbGreen, clr.rgbBlue, nAlpha);
}
