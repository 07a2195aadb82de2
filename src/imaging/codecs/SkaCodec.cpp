#include "Codecs.h"

bool SkaIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool SkaDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool SkaEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Ska: not written yet");
}
