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
// Reads only what the header of the frame image.FrameIndex() selects says: every value a
// decode of it reports, and every check on the header the decoder makes (the decoder runs
// the same checks first), but no pixels, so the memory limit does not apply. The same
// "not mine" and "damaged" answers as the decoder; info is filled only on success.
using ReadHeaderFn = bool (*)(const CKitImage& image, CKitStream& in, KitImageInfo& info);
// Writes an image that has pixels (CKitImage::Encode refuses one without before calling).
using EncodeFn = bool (*)(const CKitImage& image, CKitStream& out);

// Every row has a detector, a decoder and an encoder, and a header reader where the format
// allows; a format the kit cannot read has no row, and an encoder of a format that cannot be
// written refuses with the kit's text for it.
struct CodecEntry {
    int code;
    const char* name; // three-letter name shown to users
    IsFormatFn isFormat;
    ReadHeaderFn readHeader; // null where only a decode can tell (no header, or not enough)
    DecodeFn decode;
    EncodeFn encode;
};

constexpr std::size_t DETECT_HEAD_BYTES = 64;

// What a decode from position nStart of the frame the image selects reports, by decoding it
// into a scratch image (so the memory limit applies): for codecs without a header reader, and
// for header readers whose format keeps a value in the pixels. Texts as the decoder gives them.
bool KitInfoByDecode(DecodeFn decode, const CKitImage& image, CKitStream& in, std::uint64_t nStart,
                     KitImageInfo& info);

// Every row in detection order.
std::span<const CodecEntry> Codecs();
// The row for a format code, or null for 0, 16 and codes out of range.
const CodecEntry* FindCodec(int nFormat);
// 0 for codes 0, 16 and above 19 (and below 0), else the code's positive slot.
int FormatSlot(int nFormat);
