#include "HostileFiles.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <zlib.h>

namespace vexmoor::hostile
{

void PutU16LE(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32LE(Bytes& b, std::uint32_t v)
{
    PutU16LE(b, v & 0xFFFF);
    PutU16LE(b, v >> 16);
}

void PutU32BE(Bytes& b, std::uint32_t v)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> nShift));
}

void SetU16BE(Bytes& b, std::size_t nAt, std::uint32_t v)
{
    b[nAt] = static_cast<std::uint8_t>(v >> 8);
    b[nAt + 1] = static_cast<std::uint8_t>(v);
}

void SetU32BE(Bytes& b, std::size_t nAt, std::uint32_t v)
{
    SetU16BE(b, nAt, v >> 16);
    SetU16BE(b, nAt + 2, v & 0xFFFF);
}

Bytes Deflated(const Bytes& raw)
{
    uLongf n = compressBound(raw.size());
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), raw.size(), 9);
    out.resize(n);
    return out;
}

Bytes Jpeg(std::uint32_t nWidth, std::uint32_t nHeight, bool bProgressive, bool bCmyk)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = nWidth;
    cinfo.image_height = nHeight;
    cinfo.input_components = bCmyk ? 4 : 3;
    cinfo.in_color_space = bCmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (bProgressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<JSAMPLE> aRow(std::size_t{nWidth} * cinfo.input_components, 90);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pRow = const_cast<JSAMPROW>(aRow.data());
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(pOut, pOut + nOut);
    std::free(pOut);
    return bytes;
}

Bytes JpegScanBomb(std::uint32_t nSide, int nRepeats)
{
    const Bytes file = Jpeg(nSide, nSide, true, false);
    std::size_t nLastSos = 0;
    for (std::size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA)
            nLastSos = i;
    }
    const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(nLastSos), file.end() - 2);
    Bytes bytes(file.begin(), file.end() - 2);
    for (int i = 0; i < nRepeats; ++i)
        bytes.insert(bytes.end(), scan.begin(), scan.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

Bytes JpegClaiming(std::uint32_t nSide, bool bProgressive, bool bCmyk)
{
    return JpegClaiming(nSide, nSide, bProgressive, bCmyk);
}

Bytes JpegClaiming(std::uint32_t nWidth, std::uint32_t nHeight, bool bProgressive, bool bCmyk)
{
    Bytes bytes = Jpeg(16, 16, bProgressive, bCmyk);
    for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            SetU16BE(bytes, i + 5, nHeight);
            SetU16BE(bytes, i + 7, nWidth);
            break;
        }
    }
    return bytes;
}

Bytes PngClaiming(std::uint32_t nWidth, std::uint32_t nHeight, std::uint8_t nColourType)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutU32BE(ihdr, nWidth);
    PutU32BE(ihdr, nHeight);
    ihdr.insert(ihdr.end(), {8, nColourType, 0, 0, 0}); // 8-bit samples, not interlaced
    AppendChunk(png, "IHDR", ihdr);
    AppendChunk(png, "IDAT", Deflated(Bytes(64, 0)));
    AppendChunk(png, "IEND", {});
    return png;
}

Bytes Gif(std::uint32_t nWidth, std::uint32_t nHeight, const std::vector<GifFrame>& frames)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16LE(b, nWidth);
    PutU16LE(b, nHeight);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (const GifFrame& f : frames) {
        b.insert(b.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(f.disposal << 2), 0, 0, 0, 0});
        b.insert(b.end(), {0x2C, 0, 0, 0, 0});
        PutU16LE(b, f.width);
        PutU16LE(b, f.height);
        b.insert(b.end(), {0, 2, 2, 0x44, 0x01, 0});
    }
    b.push_back(0x3B);
    return b;
}

void AppendChunk(Bytes& b, const char* szType, const Bytes& data)
{
    PutU32BE(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t nTypeAt = b.size();
    b.insert(b.end(), szType, szType + 4);
    b.insert(b.end(), data.begin(), data.end());
    PutU32BE(b, static_cast<std::uint32_t>(crc32(0, b.data() + nTypeAt, data.size() + 4)));
}

Bytes MngOfDeepImage(std::uint32_t nScreen, std::uint32_t nImage, const Bytes& rows)
{
    Bytes b = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes mhdr;
    for (const std::uint32_t v : {nScreen, nScreen, 1000u, 0u, 0u, 0u, 1u})
        PutU32BE(mhdr, v);
    AppendChunk(b, "MHDR", mhdr);
    Bytes ihdr;
    PutU32BE(ihdr, nImage);
    PutU32BE(ihdr, nImage);
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
    AppendChunk(b, "IHDR", ihdr);
    AppendChunk(b, "IDAT", Deflated(rows));
    AppendChunk(b, "IEND", {});
    AppendChunk(b, "MEND", {});
    return b;
}

} // namespace vexmoor::hostile
