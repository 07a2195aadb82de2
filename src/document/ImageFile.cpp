#include "ImageFile.h"

bool ReadImageFile(const std::string&, int, CKitImage& image)
{
    return image.Fail("not written yet");
}

bool WriteImageFile(const std::string&, const CKitImage& image)
{
    return image.Fail("not written yet");
}
