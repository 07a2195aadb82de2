#include "imaging/CodecTable.h"

#include "imaging/codecs/Codecs.h"

namespace
{

// Detection tries the rows in this order; the first decoder that succeeds wins. Rows without
// a decoder or encoder in this build answer with the kit's "unknown format" texts.
constexpr CodecEntry CODECS[] = {
    {FORMAT_BMP, "BMP", &BmpIsFormat, &BmpDecode, &BmpEncode},
    {FORMAT_JPG, "JPG", &JpgIsFormat, &JpgDecode, &JpgEncode},
    {FORMAT_ICO, "ICO", &IcoIsFormat, &IcoDecode, &IcoEncode},
    {FORMAT_GIF, "GIF", &GifIsFormat, &GifDecode, &GifEncode},
    {FORMAT_PNG, "PNG", &PngIsFormat, &PngDecode, &PngEncode},
    {FORMAT_TIF, "TIF", &TifIsFormat, &TifDecode, &TifEncode},
    {FORMAT_MNG, "MNG", &MngIsFormat, &MngDecode, &MngEncode},
    {FORMAT_TGA, "TGA", &TgaIsFormat, &TgaDecode, &TgaEncode},
    {FORMAT_PCX, "PCX", &PcxIsFormat, &PcxDecode, &PcxEncode},
    {FORMAT_WBMP, "WBM", &WbmpIsFormat, &WbmpDecode, &WbmpEncode},
    {FORMAT_WMF, "WMF", &WmfIsFormat, &WmfDecode, &WmfEncode},
    {FORMAT_JP2, "JP2", &Jp2IsFormat, &Jp2Decode, &Jp2Encode},
    {FORMAT_JPC, "JPC", &JpcIsFormat, &JpcDecode, &JpcEncode},
    {FORMAT_PGX, "PGX", &PgxIsFormat, &PgxDecode, &PgxEncode},
    {FORMAT_PNM, "PNM", &PnmIsFormat, &PnmDecode, &PnmEncode},
    {FORMAT_RAS, "RAS", &RasIsFormat, &RasDecode, &RasEncode},
    {FORMAT_SKA, "SKA", &SkaIsFormat, &SkaDecode, &SkaEncode},
    {FORMAT_RAW, "RAW", &RawIsFormat, &RawDecode, &RawEncode},
};

} // namespace

std::span<const CodecEntry> Codecs()
{
    return CODECS;
}

const CodecEntry* FindCodec(int nFormat)
{
    for (const CodecEntry& entry : CODECS) {
        if (entry.code == nFormat)
            return &entry;
    }
    return nullptr;
}

int FormatSlot(int nFormat)
{
    // Slots count the formats the kit knows, in code order, from 1.
    if (!FindCodec(nFormat))
        return 0;
    int nSlot = 0;
    for (const CodecEntry& entry : CODECS)
        nSlot += entry.code <= nFormat ? 1 : 0;
    return nSlot;
}
