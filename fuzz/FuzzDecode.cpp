// Feeds arbitrary bytes to one decoder (or to detection) and, when it accepts them, encodes
// the result again, so both directions see hostile geometry.

#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{

constexpr std::uint64_t SMALL_LIMIT = std::uint64_t{16} << 20;

// A small limit sends oversize headers down the refusal path instead of into allocation.
// VEXMOOR_FUZZ_MEMORY (bytes, or "default" for the program's own budget) runs the decoders
// under the limit a real start sets, where the work and memory bounds must hold as well.
std::uint64_t FuzzMemoryLimit()
{
    const char* pszLimit = std::getenv("VEXMOOR_FUZZ_MEMORY");
    if (!pszLimit || !*pszLimit)
        return SMALL_LIMIT;
    if (std::string_view(pszLimit) == "default")
        return KitDefaultMemoryBudget();
    return std::strtoull(pszLimit, nullptr, 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const std::uint64_t nLimit = FuzzMemoryLimit();
    SetKitMemoryLimit(nLimit);
    CKitMemoryStream in(std::span<const std::uint8_t>(pData, nSize));
    CKitImage image;
    // Odd-sized inputs also ask for a later frame, to reach multi-frame code.
    image.SelectFrame(static_cast<int>(nSize % 3 == 0 ? 1 : 0));
    if (!image.Decode(in, FUZZ_FORMAT))
        return 0;
    // Encoding is exercised on the pictures the small limit lets through: under the program's
    // budget a few bytes may rightly decode to gigabytes, whose encoding is only long.
    if (image.MemoryBytes() > SMALL_LIMIT)
        return 0;
    const int nFormat = FUZZ_FORMAT == FORMAT_UNKNOWN ? image.FormatCode() : FUZZ_FORMAT;
    CKitMemoryStream out;
    image.Encode(out, nFormat);
    return 0;
}
