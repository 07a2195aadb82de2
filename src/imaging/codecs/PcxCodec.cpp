#include "Codecs.h"

bool PcxIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool PcxDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool PcxEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Pcx: not written yet");
}
