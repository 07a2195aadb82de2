#include "Codecs.h"

bool IcoIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool IcoDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool IcoEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Ico: not written yet");
}
