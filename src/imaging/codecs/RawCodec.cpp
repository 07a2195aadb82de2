// Camera raw files, developed by LibRaw as a camera's own software would show them: the
// camera's white balance, sRGB, 8 bits a sample, the library's default brightness and gamma.
// Read only.

#include "imaging/codecs/Codecs.h"

#include "imaging/CodecTable.h"
#include "imaging/KitTexts.h"

#include <libraw/libraw.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{

// Raw files of today's cameras stay far below this; it bounds the copy held in memory.
constexpr std::uint64_t RAW_MAX_FILE_BYTES = 512ull << 20;
// What LibRaw may take for the sensor data of one file.
constexpr unsigned RAW_MAX_LIBRARY_MB = 1024;
constexpr std::int32_t RAW_DPI = 96; // raw files carry no resolution

bool StartsWith(std::span<const std::uint8_t> head, std::size_t nAt, const char* sz)
{
    const std::size_t n = std::strlen(sz);
    return head.size() >= nAt + n && std::memcmp(head.data() + nAt, sz, n) == 0;
}

bool HasRawSignature(std::span<const std::uint8_t> head)
{
    static constexpr std::uint8_t TIFF_LE[] = {'I', 'I', 42, 0};
    static constexpr std::uint8_t TIFF_BE[] = {'M', 'M', 0, 42};
    static constexpr std::uint8_t RW2[] = {'I', 'I', 'U', 0};
    static constexpr std::uint8_t MRW[] = {0, 'M', 'R', 'M'};
    const auto startsWithBytes = [&head](const std::uint8_t* p) {
        return head.size() >= 4 && std::memcmp(head.data(), p, 4) == 0;
    };
    // TIFF-based raws (DNG, CR2, NEF, ARW, PEF, ...) look like any TIFF at the start; the
    // TIFF decoder comes first in detection and LibRaw decides about the rest.
    return startsWithBytes(TIFF_LE) || startsWithBytes(TIFF_BE) || startsWithBytes(RW2) ||
           startsWithBytes(MRW) || StartsWith(head, 0, "FUJIFILM") ||
           StartsWith(head, 6, "HEAPCCDR") || StartsWith(head, 0, "IIRO") ||
           StartsWith(head, 0, "IIRS") || StartsWith(head, 0, "MMOR") ||
           StartsWith(head, 0, "FOVb") || StartsWith(head, 4, "ftypcrx ");
}

// LibRaw reports damaged data through this; the file position is -1 when the data ran out.
struct RawDataErrors {
    int nCount = 0;
    bool bEndOfFile = false;
};

void OnDataError(void* pContext, const char*, const int nOffset)
{
    auto* pErrors = static_cast<RawDataErrors*>(pContext);
    ++pErrors->nCount;
    if (nOffset < 0)
        pErrors->bEndOfFile = true;
}

void OnMemoryError(void*, const char*, const char*) {}

struct ProcessedImageFree {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

// Copies LibRaw's top-down RGB or grey rows into the kit's bottom-up rows.
void CopyRows(const libraw_processed_image_t& img, CKitImage& decoded)
{
    const std::size_t nSrcRow = std::size_t{img.width} * img.colors;
    for (std::uint32_t r = 0; r < img.height; ++r) {
        const std::uint8_t* pSrc = img.data + r * nSrcRow;
        std::uint8_t* pRow = decoded.RowBits(decoded.KitRowFromTop(r));
        if (img.colors == 1) {
            std::memcpy(pRow, pSrc, img.width);
            continue;
        }
        for (std::uint32_t x = 0; x < img.width; ++x, pSrc += 3) {
            pRow[3 * x + 0] = pSrc[2];
            pRow[3 * x + 1] = pSrc[1];
            pRow[3 * x + 2] = pSrc[0];
        }
    }
}

bool DecodeRaw(CKitImage& image, const std::vector<std::uint8_t>& aFile)
{
    // The processor is large and keeps its own buffers; one per decode.
    auto pRaw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                         LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    RawDataErrors errors;
    pRaw->set_dataerror_handler(&OnDataError, &errors);
    pRaw->set_memerror_handler(&OnMemoryError, nullptr);
    libraw_output_params_t& params = pRaw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 8;
    params.half_size = 0;
    params.user_flip = -1; // the orientation the camera recorded
    params.max_raw_memory_mb = RAW_MAX_LIBRARY_MB;

    // LibRaw keeps a pointer to the bytes; they outlive the processor here.
    int nRet = pRaw->open_buffer(const_cast<std::uint8_t*>(aFile.data()), aFile.size());
    if (nRet != LIBRAW_SUCCESS)
        return false; // LibRaw does not know the file: not a raw file

    // The picture's size is known now; refuse what the kit cannot hold before LibRaw
    // allocates for the sensor data.
    const libraw_image_sizes_t& sizes = pRaw->imgdata.sizes;
    std::uint32_t nWidth = sizes.iwidth;
    std::uint32_t nHeight = sizes.iheight;
    if (sizes.flip & 4)
        std::swap(nWidth, nHeight);
    const bool bGrey = pRaw->imgdata.idata.colors == 1;
    CKitImage decoded;
    if (!decoded.Create(nWidth, nHeight, bGrey ? 8 : 24, FORMAT_RAW))
        return image.Fail("%s", decoded.LastErrorText());

    // A read past the end of the buffer is LibRaw's input/output error: the file was cut.
    nRet = pRaw->unpack();
    if (nRet == LIBRAW_IO_ERROR || (nRet == LIBRAW_SUCCESS && errors.bEndOfFile))
        return image.Fail("RAW: file ends inside the image data");
    if (nRet == LIBRAW_SUCCESS)
        nRet = pRaw->dcraw_process();
    if (nRet != LIBRAW_SUCCESS)
        return image.Fail("RAW: %s", LibRaw::strerror(nRet));
    std::unique_ptr<libraw_processed_image_t, ProcessedImageFree> pImg(
        pRaw->dcraw_make_mem_image(&nRet));
    if (!pImg || nRet != LIBRAW_SUCCESS)
        return image.Fail("RAW: %s", LibRaw::strerror(nRet));
    if (pImg->type != LIBRAW_IMAGE_BITMAP || pImg->bits != 8 ||
        (pImg->colors != 1 && pImg->colors != 3))
        return image.Fail("RAW: unexpected developed picture (%u colours of %u bits)", pImg->colors,
                          pImg->bits);
    if (std::uint64_t{pImg->width} * pImg->height * pImg->colors > pImg->data_size)
        return image.Fail("RAW: developed picture smaller than its size");

    // Some sensors (rotated or non-square pixels) come out in another size than predicted.
    const std::uint32_t nBpp = pImg->colors == 1 ? 8 : 24;
    if (pImg->width != decoded.ImageWidth() || pImg->height != decoded.ImageHeight() ||
        nBpp != decoded.BitsPerPixel()) {
        decoded = CKitImage();
        if (!decoded.Create(pImg->width, pImg->height, nBpp, FORMAT_RAW))
            return image.Fail("%s", decoded.LastErrorText());
    }
    if (nBpp == 8)
        decoded.SetGreyPalette();
    CopyRows(*pImg, decoded);
    decoded.SetDpi(RAW_DPI, RAW_DPI);
    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

} // namespace

bool RawIsFormat(std::span<const std::uint8_t> head)
{
    return HasRawSignature(head);
}

bool RawDecode(CKitImage& image, CKitStream& in)
{
    const std::uint64_t nStart = in.Tell();
    std::uint8_t aHead[DETECT_HEAD_BYTES];
    const std::size_t nHead = in.Read(aHead, sizeof aHead);
    if (!HasRawSignature(std::span<const std::uint8_t>(aHead, nHead)))
        return false;

    std::vector<std::uint8_t> aFile;
    if (!ReadRestOfStream(in, nStart, RAW_MAX_FILE_BYTES, "RAW", image, aFile))
        return false;

    try {
        return DecodeRaw(image, aFile);
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    } catch (...) {
        return image.Fail("RAW: the file cannot be developed");
    }
}

bool RawEncode(const CKitImage& image, CKitStream&)
{
    return image.Fail("%s", TEXT_SAVE_RAW);
}
