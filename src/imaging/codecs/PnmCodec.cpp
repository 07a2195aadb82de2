#include "Codecs.h"

bool PnmIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool PnmDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool PnmEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Pnm: not written yet");
}
