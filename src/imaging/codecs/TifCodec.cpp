#include "Codecs.h"

#include "../KitTexts.h"

// Not written yet: the table row stays empty until this codec lands.
bool TifIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool TifDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool TifEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
}
