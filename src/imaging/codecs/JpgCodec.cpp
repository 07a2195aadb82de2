#include "Codecs.h"

#include "../KitTexts.h"

// Not written yet: the table row stays empty until this codec lands.
bool JpgIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool JpgDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool JpgEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
}
