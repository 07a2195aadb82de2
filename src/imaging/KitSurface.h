#pragma once
// The raster surface the kit draws on: 32-bit pixels 0xAARRGGBB (as a QImage in
// Format_RGB32 or Format_ARGB32 holds them on this platform), top row first.

#include "imaging/KitTypes.h"

#include <cstddef>
#include <cstdint>

struct KitSurface {
    std::uint32_t* bits = nullptr; // buffer pixel (0, 0)
    std::size_t strideBytes = 0;   // bytes from one buffer row to the next
    std::int32_t width = 0;        // buffer size in pixels
    std::int32_t height = 0;
    std::int32_t originX = 0; // logical coordinate of buffer pixel (0, 0)
    std::int32_t originY = 0;
    RECT clip{}; // logical clip box, half-open; drawing also stays in the buffer
    // Dimming while drawing: pixels the kit draws outside dimKeep (logical, half-open) are
    // blended with dimColour (0xAARRGGBB; its alpha is the dimming's opacity) as they are
    // written, so a dimmed picture costs no second pass over the surface.
    bool dim = false;
    RECT dimKeep{};
    std::uint32_t dimColour = 0;
};

// Blends colour argb (with its alpha) over n opaque pixels in place: on each channel
// (c x (255 - a) + v x a) / 255, rounded; the results are opaque.
void KitDimSpan(std::uint32_t* pPixels, std::size_t n, std::uint32_t argb);
