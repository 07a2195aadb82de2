#include "Codecs.h"

bool TgaIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool TgaDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool TgaEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Tga: not written yet");
}
