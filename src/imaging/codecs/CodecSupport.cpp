/*
 * Stateless helpers for the codecs: one turns a pixel density into dots per inch, one words the
 * warning for a picture cut short, and one loads the remainder of a stream into a vector.
 */
#include "imaging/codecs/Codecs.h"

#include "imaging/KitTexts.h"

#include <new>

void JfifDensityToDpi(int nUnit, unsigned nX, unsigned nY, std::int32_t& nDpiX, std::int32_t& nDpiY)
{
    constexpr int UNIT_INCH = 1;
    constexpr int UNIT_CM = 2;
    // One zero axis rejects both, so the outputs are never half updated.
    if (nX == 0 || nY == 0)
        return;
    if (nUnit == UNIT_INCH) {
        nDpiX = static_cast<std::int32_t>(nX);
        nDpiY = static_cast<std::int32_t>(nY);
    } else if (nUnit == UNIT_CM) {
        // An inch is 2.54 cm; adding 50 before dividing rounds to nearest: 72 per cm gives 18338 /
        // 100 = 183.
        nDpiX = static_cast<std::int32_t>((nX * 254 + 50) / 100);
        nDpiY = static_cast<std::int32_t>((nY * 254 + 50) / 100);
    }
}

void WarnPartialPicture(const CKitImage& image, const char* szName, std::uint32_t nRows,
                        std::uint32_t nHeight)
{
    image.Warn("%s: the picture data ends after %u of %u rows; the rest is left blank", szName,
               nRows, nHeight);
}

bool ReadRestOfStream(CKitStream& in, std::uint64_t nStart, std::uint64_t nMaxBytes,
                      const char* szName, const CKitImage& image, std::vector<std::uint8_t>& out)
{
    const std::uint64_t nSize = in.Size();
    // A start past the end yields 0 rather than a wrapped, huge unsigned difference.
    const std::uint64_t nLength = nSize > nStart ? nSize - nStart : 0;
    // Checked before the resize, so an oversized file costs no allocation.
    if (nLength > nMaxBytes)
        return image.Fail("%s: file too large (%llu bytes, %llu at most)", szName,
                          static_cast<unsigned long long>(nLength),
                          static_cast<unsigned long long>(nMaxBytes));
    try {
        out.resize(static_cast<std::size_t>(nLength));
    } catch (const std::bad_alloc&) {
        return image.Fail("%s", TEXT_NO_MEMORY);
    }
    // A short read also fails, leaving out at full size, so its contents count only on true.
    if (!in.Seek(nStart) || in.Read(out.data(), out.size()) != out.size())
        return image.Fail("%s: the file cannot be read", szName);
    return true;
}
