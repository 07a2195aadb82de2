#pragma once
// A JPEG decoded at a fraction of its size by the library's DCT scaling: the whole picture
// soon, for a first look while the full decode runs beside it.

#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <cstdint>

// What a reduced decode is for: the size it should at least fill (a window), where it can,
// and the smallest picture worth one.
struct JpegReduction {
    std::uint32_t nWantWidth = 0;
    std::uint32_t nWantHeight = 0;
    std::uint64_t nMinPixels = 0;
};

// Decodes the JPEG in `in` reduced by the largest of an eighth, a quarter and a half that
// still gives nWantWidth across or nWantHeight down (a half when none does), into reduced;
// whole gets what the header says of the full picture. Only single-scan files of at least
// nMinPixels are decoded: the others would need the library's whole-picture buffers, or are
// soon read in full. The memory limit and the work budget apply as to any decode; a stream
// whose progress is cancelled stops it. False with the reason in reduced's error text.
bool JpgDecodeReduced(CKitImage& reduced, CKitStream& in, const JpegReduction& reduction,
                      KitImageInfo& whole);
