#pragma once
// The kit's codecs, one row per format code, in the order detection tries them.

#include "imaging/KitImage.h"

#include <cstdint>
#include <span>

// Cheap test of a file's first bytes (DETECT_HEAD_BYTES or fewer at a short file); no
// allocation. False means "certainly not this format".
using IsFormatFn = bool (*)(std::span<const std::uint8_t> head);
// Reads the frame image.FrameIndex() selects. "Not mine": false, text untouched;
// "mine, but damaged": false with a text. Leaves the image as it was on failure.
using DecodeFn = bool (*)(CKitImage& image, CKitStream& in);
using EncodeFn = bool (*)(const CKitImage& image, CKitStream& out);

struct CodecEntry {
    int code;
    const char* name; // three-letter name shown to users
    IsFormatFn isFormat;
    DecodeFn decode; // null where this build has no decoder for the code
    EncodeFn encode; // null where the format cannot be written
};

constexpr std::size_t DETECT_HEAD_BYTES = 64;

// Every row in detection order.
std::span<const CodecEntry> Codecs();
// The row for a format code, or null for 0, 16 and codes out of range.
const CodecEntry* FindCodec(int nFormat);
// 0 for codes 0, 16 and above 19 (and below 0), else the code's positive slot.
int FormatSlot(int nFormat);
