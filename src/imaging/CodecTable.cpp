#include "imaging/CodecTable.h"

#include "imaging/codecs/Codecs.h"

namespace
{

// Detection tries the rows in this order; the first decoder that succeeds wins. Codes without
// a row answer with the kit's "unknown format" texts.
constexpr CodecEntry CODECS[] = {
    {FORMAT_BMP, "BMP", &BmpIsFormat, &BmpReadHeader, &BmpDecode, &BmpEncode},
    {FORMAT_JPG, "JPG", &JpgIsFormat, &JpgReadHeader, &JpgDecode, &JpgEncode},
    {FORMAT_ICO, "ICO", &IcoIsFormat, nullptr, &IcoDecode, &IcoEncode},
    {FORMAT_GIF, "GIF", &GifIsFormat, nullptr, &GifDecode, &GifEncode},
    {FORMAT_PNG, "PNG", &PngIsFormat, &PngReadHeader, &PngDecode, &PngEncode},
    {FORMAT_TIF, "TIF", &TifIsFormat, &TifReadHeader, &TifDecode, &TifEncode},
    {FORMAT_MNG, "MNG", &MngIsFormat, nullptr, &MngDecode, &MngEncode},
    {FORMAT_TGA, "TGA", &TgaIsFormat, &TgaReadHeader, &TgaDecode, &TgaEncode},
    {FORMAT_PCX, "PCX", &PcxIsFormat, &PcxReadHeader, &PcxDecode, &PcxEncode},
    {FORMAT_WBMP, "WBM", &WbmpIsFormat, &WbmpReadHeader, &WbmpDecode, &WbmpEncode},
    {FORMAT_WMF, "WMF", &WmfIsFormat, nullptr, &WmfDecode, &WmfEncode},
    {FORMAT_JP2, "JP2", &Jp2IsFormat, &Jp2ReadHeader, &Jp2Decode, &Jp2Encode},
    {FORMAT_JPC, "JPC", &JpcIsFormat, &JpcReadHeader, &JpcDecode, &JpcEncode},
    {FORMAT_PGX, "PGX", &PgxIsFormat, &PgxReadHeader, &PgxDecode, &PgxEncode},
    {FORMAT_PNM, "PNM", &PnmIsFormat, &PnmReadHeader, &PnmDecode, &PnmEncode},
    {FORMAT_RAS, "RAS", &RasIsFormat, &RasReadHeader, &RasDecode, &RasEncode},
    {FORMAT_SKA, "SKA", &SkaIsFormat, &SkaReadHeader, &SkaDecode, &SkaEncode},
    {FORMAT_RAW, "RAW", &RawIsFormat, nullptr, &RawDecode, &RawEncode},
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
