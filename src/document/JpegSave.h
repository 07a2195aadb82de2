#pragma once
// Saving a JPEG the best way there is. An image read from a JPEG that only crops and turns on
// the file's block grid have changed since is saved by moving the file's compressed blocks,
// so nothing is lost however often it is saved; any other image is encoded anew at its
// quality. Both ways write the same kind of file (JFIF with the resolution, no Exif) and keep
// the colour profile of the JPEG the image came from.

#include "document/JpegBytes.h"
#include "framework/ShellServices.h"
#include "imaging/JpegTransform.h"
#include "imaging/KitImage.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The JPEG an image was decoded from, and the crops and turns it has had since.
struct JpegOrigin {
    std::shared_ptr<const CJpegBytes> pBytes; // the very bytes decoded
    JpegLayout layout;
    CJpegGeometry geometry;
};

// The origin of an image just decoded from bytes, which it takes; false when there are none or
// their header cannot be read (origin unchanged).
bool MakeJpegOrigin(std::shared_ptr<const CJpegBytes> pBytes, JpegOrigin& origin);

enum class JpegBlocksSave {
    WRITTEN,      // the moved blocks are in the file
    WRITE_FAILED, // they were moved, but the file could not be written
    NOT_MOVED,    // the blocks cannot give the origin's window: encode the image anew
    REFUSED,      // reading the source's scans costs more work than a decode of it may spend
};

// Writes to strPath, as WriteFileBytes does, the origin's JPEG (source: its bytes, loaded) with
// its blocks moved to give the origin's geometry, at the resolution nDpiX x nDpiY: the one way
// a crop or turn followed on the geometry becomes a file. strWhy as TransformJpeg gives it;
// WRITE_FAILED and REFUSED put the reason in status's error text.
JpegBlocksSave MoveJpegBlocks(const std::string& strPath, std::span<const std::uint8_t> source,
                              const JpegOrigin& origin, std::int32_t nDpiX, std::int32_t nDpiY,
                              const CKitImage& status, std::string& strWhy);

// Writes image to strPath as a JPEG, replacing the file only when all went well (as
// WriteImageFile). With an origin whose geometry is exact and of the image's size, and
// bMayMove, the origin's blocks are moved; otherwise the image is encoded anew, with the
// origin's colour profile. way says which was done; strWhy, when bMayMove and the origin's blocks
// were not moved, why not, or when they were, what was found on the way (empty when there is
// nothing to say). False with the reason in the image's error text; an existing file then keeps
// its content.
bool WriteJpegFile(const std::string& strPath, const CKitImage& image, const JpegOrigin* pOrigin,
                   bool bMayMove, JpegSaveWay& way, std::string& strWhy);
