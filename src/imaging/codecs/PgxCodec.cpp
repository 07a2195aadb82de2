#include "Codecs.h"

bool PgxIsFormat(std::span<const std::uint8_t>)
{
    return false;
}

bool PgxDecode(CKitImage&, CKitStream&)
{
    return false;
}

bool PgxEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("Pgx: not written yet");
}
