#pragma once
// Entry points of every codec file. Each has a signature check, a decoder and an encoder
// with the contracts of CodecTable.h.

#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"

#include <cstdint>
#include <span>
#include <vector>

#define VEXMOOR_DECLARE_CODEC(Name)                                                                \
    bool Name##IsFormat(std::span<const std::uint8_t> head);                                       \
    bool Name##Decode(CKitImage& image, CKitStream& in);                                           \
    bool Name##Encode(const CKitImage& image, CKitStream& out)

VEXMOOR_DECLARE_CODEC(Bmp);
VEXMOOR_DECLARE_CODEC(Ico);
VEXMOOR_DECLARE_CODEC(Tga);
VEXMOOR_DECLARE_CODEC(Pcx);
VEXMOOR_DECLARE_CODEC(Wbmp);
VEXMOOR_DECLARE_CODEC(Pnm);
VEXMOOR_DECLARE_CODEC(Ras);
VEXMOOR_DECLARE_CODEC(Pgx);
VEXMOOR_DECLARE_CODEC(Ska);
VEXMOOR_DECLARE_CODEC(Jpg);
VEXMOOR_DECLARE_CODEC(Png);
VEXMOOR_DECLARE_CODEC(Gif);
VEXMOOR_DECLARE_CODEC(Tif);
VEXMOOR_DECLARE_CODEC(Mng);
VEXMOOR_DECLARE_CODEC(Wmf);
VEXMOOR_DECLARE_CODEC(Jp2);
VEXMOOR_DECLARE_CODEC(Jpc);
VEXMOOR_DECLARE_CODEC(Raw);

#undef VEXMOOR_DECLARE_CODEC

// Header readers with the contract of CodecTable.h's ReadHeaderFn, for the formats whose
// header tells what a decode reports.
bool BmpReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool JpgReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool PngReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool TifReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool TgaReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool PcxReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool WbmpReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool PgxReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool PnmReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool RasReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool SkaReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool Jp2ReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);
bool JpcReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info);

// Makes every later metafile decode look for font files in szFolder alone; null or empty
// gives libwmf its own folders back. For tests; not for use while decoding.
void WmfLookForFontsIn(const char* szFolder);

// A JPEG's JFIF density (unit 1: dots per inch, 2: per centimetre) as the kit's resolution.
// Only inches and centimetres give a physical size: an aspect-only or zero density leaves the
// values as they are.
void JfifDensityToDpi(int nUnit, unsigned nX, unsigned nY, std::int32_t& nDpiX,
                      std::int32_t& nDpiY);

// Says on image (as its warning) that a decode kept a partial picture: the file's pixel data
// ended after nRows of its nHeight rows, in the order the file stores them, and the rows
// after those are left blank (as Create made them) rather than decoded from nothing.
void WarnPartialPicture(const CKitImage& image, const char* szName, std::uint32_t nRows,
                        std::uint32_t nHeight);

// Reads the stream from nStart to its end into out, for libraries that want the whole file in
// memory. Fails with a text of the image, named by szName, when the rest of the stream is
// longer than nMaxBytes, memory cannot be had, or the bytes cannot be read.
bool ReadRestOfStream(CKitStream& in, std::uint64_t nStart, std::uint64_t nMaxBytes,
                      const char* szName, const CKitImage& image, std::vector<std::uint8_t>& out);
