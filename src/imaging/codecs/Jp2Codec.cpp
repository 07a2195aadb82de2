#include "Codecs.h"

#include "../KitTexts.h"

// Not written yet: the table row stays empty until this codec lands.
bool Jp2IsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool Jp2Decode(CKitImage&, CKitStream&)
{
    return false;
}

bool Jp2Encode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
}

bool JpcIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool JpcDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool JpcEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
}
