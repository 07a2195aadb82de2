#include "document/JpegSave.h"

#include "document/ImageFile.h"

namespace
{

// A header larger than this (a file with vast metadata) is read from all of the bytes.
constexpr std::size_t JPEG_HEAD_BYTES = 1 << 20;

} // namespace

bool MakeJpegOrigin(std::shared_ptr<const CJpegBytes> pBytes, JpegOrigin& origin)
{
    if (!pBytes)
        return false;
    // Parked bytes are read back only as far as the header goes.
    JpegLayout layout;
    bool bRead = pBytes->IsParked() && ReadJpegLayout(pBytes->Head(JPEG_HEAD_BYTES), layout);
    if (!bRead && (!pBytes->IsParked() || pBytes->Size() > JPEG_HEAD_BYTES)) {
        const auto pAll = pBytes->Load();
        bRead = pAll && ReadJpegLayout(*pAll, layout);
    }
    if (!bRead)
        return false;
    origin.pBytes = std::move(pBytes);
    origin.layout = layout;
    origin.geometry = CJpegGeometry(layout);
    return true;
}

JpegBlocksSave MoveJpegBlocks(const std::string& strPath, std::span<const std::uint8_t> source,
                              const JpegOrigin& origin, std::int32_t nDpiX, std::int32_t nDpiY,
                              const CKitImage& status, std::string& strWhy)
{
    std::vector<std::uint8_t> aMoved;
    switch (TransformJpeg(source, origin.layout, origin.geometry, nDpiX, nDpiY, aMoved, strWhy,
                          status)) {
    case JpegMove::MOVED:
        break;
    case JpegMove::NOT_MOVED:
        return JpegBlocksSave::NOT_MOVED;
    case JpegMove::REFUSED:
        return JpegBlocksSave::REFUSED;
    }
    return WriteFileBytes(strPath, aMoved, status) ? JpegBlocksSave::WRITTEN
                                                   : JpegBlocksSave::WRITE_FAILED;
}

bool WriteJpegFile(const std::string& strPath, const CKitImage& image, const JpegOrigin* pOrigin,
                   bool bMayMove, JpegSaveWay& way, std::string& strWhy)
{
    way = JpegSaveWay::Encoded;
    strWhy.clear();
    // Parked bytes that cannot be read back leave only encoding, as with no origin.
    const auto pSource = pOrigin && pOrigin->pBytes ? pOrigin->pBytes->Load() : nullptr;
    if (bMayMove && pOrigin && pOrigin->pBytes && !pSource)
        strWhy = "the file's bytes kept for the save cannot be read back";
    if (!pSource)
        return WriteImageFile(strPath, image, FORMAT_JPG);
    const std::vector<std::uint8_t>& aSource = *pSource;

    // The geometry must describe this very image: a size that differs means the two parted
    // ways, and then only encoding is safe.
    const CJpegGeometry& geometry = pOrigin->geometry;
    if (bMayMove && image.HasPixels() && geometry.Width() == image.ImageWidth() &&
        geometry.Height() == image.ImageHeight()) {
        switch (MoveJpegBlocks(strPath, aSource, *pOrigin, image.HorizontalDpi(),
                               image.VerticalDpi(), image, strWhy)) {
        case JpegBlocksSave::WRITTEN:
            way = JpegSaveWay::WithoutLoss;
            return true;
        case JpegBlocksSave::WRITE_FAILED:
            way = JpegSaveWay::WithoutLoss;
            return false;
        case JpegBlocksSave::NOT_MOVED:
            break; // a file the transformer finds damaged is saved as the decoder showed it
        case JpegBlocksSave::REFUSED:
            // The image is decoded already (under a budget that allowed it): encoding it costs
            // no more than it ever does.
            strWhy = image.LastErrorText();
            break;
        }
    } else if (bMayMove) {
        strWhy = "the image is no longer the file's picture";
    }

    CKitMemoryStream encoded;
    image.ClearError();
    if (!image.Encode(encoded, FORMAT_JPG)) {
        if (!image.LastErrorText()[0])
            image.Fail("Encode: JPG encoder failed");
        return false;
    }
    std::vector<std::uint8_t> aJpeg;
    if (!WithJpegProfile(encoded.Data(), aSource, image.HorizontalDpi(), image.VerticalDpi(),
                         aJpeg))
        return image.Fail("Encode: JPG encoder failed");
    return WriteFileBytes(strPath, aJpeg, image);
}
