#pragma once
// Reading and writing image files by path, with the program's file rules: the format follows
// the extension, reading falls back to detection, and writing never damages an existing file.

#include "KitImage.h"

#include <string>

// Reads frame nFrame of the file. The format comes from the extension; when that fails or
// names no format, the content decides. False with the reason in image.LastErrorText(),
// the image otherwise unchanged.
bool ReadImageFile(const std::string& strPath, int nFrame, CKitImage& image);

// Writes the image in the format its extension names. The image is encoded to a temporary
// file beside the target, which replaces it only after the encoder succeeded. False with the
// reason in image.LastErrorText(); nothing is left behind on failure.
bool WriteImageFile(const std::string& strPath, const CKitImage& image);
