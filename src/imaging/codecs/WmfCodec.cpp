#include "Codecs.h"

#include "../KitTexts.h"

// Not written yet: the table row stays empty until this codec lands.
bool WmfIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool WmfDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool WmfEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_ENCODE_UNKNOWN);
}
