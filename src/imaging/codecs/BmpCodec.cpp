#include "Codecs.h"

bool BmpIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool BmpDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool BmpEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Bmp: not written yet");
}
