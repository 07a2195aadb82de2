#include "document/JpegSave.h"

#include "document/ImageFile.h"

bool MakeJpegOrigin(std::vector<std::uint8_t>&& aBytes, JpegOrigin& origin)
{
    JpegLayout layout;
    if (!ReadJpegLayout(aBytes, layout))
        return false;
    origin.pBytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(aBytes));
    origin.layout = layout;
    origin.geometry = CJpegGeometry(layout);
    return true;
}

bool WriteJpegFile(const std::string& strPath, const CKitImage& image, const JpegOrigin* pOrigin,
                   bool bMayMove, JpegSaveWay& way)
{
    way = JpegSaveWay::Encoded;
    if (!pOrigin || !pOrigin->pBytes)
        return WriteImageFile(strPath, image, FORMAT_JPG);
    const std::vector<std::uint8_t>& aSource = *pOrigin->pBytes;

    // The geometry must describe this very image: a size that differs means the two parted
    // ways, and then only encoding is safe.
    const CJpegGeometry& geometry = pOrigin->geometry;
    if (bMayMove && image.HasPixels() && geometry.Width() == image.ImageWidth() &&
        geometry.Height() == image.ImageHeight() && geometry.IsExact(pOrigin->layout)) {
        std::vector<std::uint8_t> aMoved;
        if (TransformJpeg(aSource, pOrigin->layout, geometry, image.HorizontalDpi(),
                          image.VerticalDpi(), aMoved, image)) {
            way = JpegSaveWay::WithoutLoss;
            return WriteFileBytes(strPath, aMoved, image);
        }
        // A file the transformer finds damaged is saved as the decoder showed it.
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
