// Feeds arbitrary bytes to one decoder (or to detection) and, when it accepts them, encodes
// the result again, so both directions see hostile geometry.

#include "document/FormatTable.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The format the target's name stands for: FORMAT_UNKNOWN (detection) for "detect", else the
// one the name names as an extension. A name that names no codec stops the run at once, so a
// target can never fuzz nothing.
int FuzzFormat()
{
    const std::string_view strName = FUZZ_NAME;
    if (strName == "detect")
        return FORMAT_UNKNOWN;
    const int nFormat = FormatFromExtension(std::string(strName));
    if (!FindCodec(nFormat)) {
        std::fprintf(stderr, "fuzz_%s: the name names no format with a codec\n", FUZZ_NAME);
        std::abort();
    }
    return nFormat;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const std::uint64_t nLimit = FuzzMemoryLimit();
    static const int nFuzzFormat = FuzzFormat();
    SetKitMemoryLimit(nLimit);
    CKitMemoryStream in(std::span<const std::uint8_t>(pData, nSize));
    CKitImage image;
    // Odd-sized inputs also ask for a later frame, to reach multi-frame code.
    image.SelectFrame(static_cast<int>(nSize % 3 == 0 ? 1 : 0));
    if (!image.Decode(in, nFuzzFormat))
        return 0;
    // Encoding is exercised on the pictures the small limit lets through: under the program's
    // budget a few bytes may rightly decode to gigabytes, whose encoding is only long.
    if (image.MemoryBytes() > SMALL_LIMIT)
        return 0;
    const int nFormat = nFuzzFormat == FORMAT_UNKNOWN ? image.FormatCode() : nFuzzFormat;
    CKitMemoryStream out;
    image.Encode(out, nFormat);
    return 0;
}
