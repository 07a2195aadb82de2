#include "Codecs.h"

#include "../KitTexts.h"

// Not written yet: the table row stays empty until this codec lands.
bool PngIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool PngDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool PngEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
}
