#include "Codecs.h"

bool WbmpIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool WbmpDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool WbmpEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Wbmp: not written yet");
}
