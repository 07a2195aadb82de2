#include "Codecs.h"

bool RasIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool RasDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool RasEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Ras: not written yet");
}
