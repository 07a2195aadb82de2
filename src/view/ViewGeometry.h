#pragma once
// The view's arithmetic, free of widgets: zoomed sizes, scroll steps, the conversions
// between client, logical and image coordinates, the selection a dragged rectangle makes,
// and the pixel readout.
//
// Client coordinates: the visible area, one screen pixel. Logical: the zoomed picture,
// origin at its top-left, logical = client + scroll position. Image: one image pixel, rows
// from the top. Kit rows count from the bottom.

#include "imaging/KitImage.h"

#include <cstdint>
#include <string>

struct ViewPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ViewPoint&, const ViewPoint&) = default;
};

// trunc(n x f), the product taken in double precision.
std::int32_t ZoomedLength(std::uint32_t n, float f);

// The largest factor at which a W x H picture fits a client area of nClientW x nClientH:
// its zoomed lengths (ZoomedLength) are at most the client's. 0 for an empty picture or area.
float FitZoomFactor(std::uint32_t nWidth, std::uint32_t nHeight, std::int32_t nClientW,
                    std::int32_t nClientH);

// The scroll position that keeps the picture point under ptClient in place when the factor
// changes from fOld to fNew. Not clamped to the scroll range.
ViewPoint ScrollKeepingPoint(ViewPoint ptClient, ViewPoint ptScroll, float fOld, float fNew);

// Page and line steps of a scroll bar over a total length: a tenth, and a tenth of that.
struct ScrollSteps {
    std::int32_t page = 0;
    std::int32_t line = 0;
};
ScrollSteps ScrollStepsFor(std::int32_t nTotal);

// The image pixel under a client point: trunc((client + scroll) / f), the quotient rounded
// to single precision first. Not clamped to the image.
ViewPoint ClientToImagePoint(ViewPoint ptClient, ViewPoint ptScroll, float f);

// The image pixels under a logical rectangle (normalised): columns floor(L / f) to
// ceil(R / f) - 1 and rows floor(T / f) to ceil(B / f) - 1, clamped to the image, as
// columns [left, right) and rows [top, bottom). False when nothing of the image is covered.
bool ImagePixelsUnder(const RECT& rcLogical, float f, std::uint32_t nWidth, std::uint32_t nHeight,
                      RECT& rcImage);

// The rectangle limited to the picture: left and top at least 0, right at most Wd, bottom
// at most Hd.
RECT LimitToPicture(const RECT& rc, std::int32_t nWd, std::int32_t nHd);

// "x: X y: Y  idx: I  RGBA: (R, G, B, A)" for image pixel (x, y), rows from the top; " "
// when the point is off the image.
std::string ReadoutText(const CKitImage& image, std::int32_t x, std::int32_t y);
