// Reading within memory: buffers a decode makes beside the picture follow the file or the
// budget, and an allocation that fails anywhere in a read is a refusal with a text, never an
// exception leaving the kit. Allocations are made to fail by a replaced operator new that
// refuses blocks above a size the test sets.

#include "HostileFiles.h"
#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace
{

// Blocks larger than this fail while it is not zero.
std::atomic<std::size_t> s_nRefuseAbove{0};

class CRefuseAllocationsAbove
{
public:
    explicit CRefuseAllocationsAbove(std::size_t nBytes) { s_nRefuseAbove = nBytes; }
    ~CRefuseAllocationsAbove() { s_nRefuseAbove = 0; }
    CRefuseAllocationsAbove(const CRefuseAllocationsAbove&) = delete;
    CRefuseAllocationsAbove& operator=(const CRefuseAllocationsAbove&) = delete;
};

} // namespace

// Every plain and nothrow form goes to the C library's own allocator (beneath any the
// sanitizers put in front of malloc), so that blocks are freed where they were made.
extern "C" {
void* __libc_malloc(std::size_t n);
void __libc_free(void* p);
}

namespace
{

void* Allocate(std::size_t n) noexcept
{
    const std::size_t nLimit = s_nRefuseAbove;
    if (nLimit != 0 && n > nLimit)
        return nullptr;
    return __libc_malloc(n ? n : 1);
}

void* AllocateOrThrow(std::size_t n)
{
    if (void* p = Allocate(n))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n)
{
    return AllocateOrThrow(n);
}

void* operator new[](std::size_t n)
{
    return AllocateOrThrow(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}

void operator delete(void* p) noexcept
{
    __libc_free(p);
}

void operator delete[](void* p) noexcept
{
    __libc_free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    __libc_free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    __libc_free(p);
}

namespace
{

using vexmoor::test::DecodeBytes;
using vexmoor::test::MemoryLimitGuard;
using namespace vexmoor::hostile;

constexpr std::uint64_t MIB = 1024 * 1024;

// A 1-bit icon of 32 x nRows whose file holds nExtra bytes after its first rows: the rest of
// its pixel rows and then its AND mask, all zero.
Bytes TallIcon(std::uint32_t nRows, std::size_t nExtra)
{
    Bytes b = IcoClaiming(32, nRows);
    b.resize(b.size() + nExtra, 0);
    return b;
}

struct ReadCase {
    const char* name;
    Bytes (*build)();
    int format;
    bool refused; // false: the read succeeds though large blocks fail
};

// Blocks above 256 KiB fail (the byte reader's buffer is 64 KiB). The icon claims 4 MiB of
// pixels (made by the kit, within its limit) and 4 MiB of mask over 102 bytes: the mask holds
// only what the file does. A file that holds 1 MiB of mask needs a block of that size.
const ReadCase READ_CASES[] = {
    {"IconMaskFollowsTheFile", [] { return IcoClaiming(32, 1 << 20); }, FORMAT_ICO, false},
    {"IconMaskTheFileHolds", [] { return TallIcon(1 << 18, 2 * MIB); }, FORMAT_ICO, true},
};

class ReadOutOfMemory : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadOutOfMemory, IsARefusalWithATextOrNeedsNoLargeBlock)
{
    const ReadCase& c = GetParam();
    const Bytes bytes = c.build();
    const MemoryLimitGuard limit(64 * MIB);
    for (const int nFormat : {c.format, static_cast<int>(FORMAT_UNKNOWN)}) {
        SCOPED_TRACE(nFormat);
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        KitImageInfo info;
        bool bDecoded = false, bInfo = false;
        std::string strDecode, strInfo;
        {
            const CRefuseAllocationsAbove refuse(256 * 1024);
            CKitMemoryStream in(bytes);
            bDecoded = image.Decode(in, nFormat);
            strDecode = image.LastErrorText();
            CKitMemoryStream again(bytes);
            bInfo = image.ReadInfo(again, nFormat, info);
            strInfo = image.LastErrorText();
        }
        if (!c.refused) {
            EXPECT_TRUE(bDecoded) << strDecode;
            EXPECT_TRUE(bInfo) << strInfo;
            continue;
        }
        EXPECT_FALSE(bDecoded);
        EXPECT_FALSE(bInfo);
        for (const std::string& str : {strDecode, strInfo})
            EXPECT_EQ(str.rfind(TEXT_READ_NO_MEMORY, 0), 0u) << str;
        EXPECT_EQ(image.ImageWidth(), 3u); // a refusal leaves the image as it was
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

std::string CaseName(const ::testing::TestParamInfo<ReadCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ico, ReadOutOfMemory, ::testing::ValuesIn(READ_CASES), CaseName);

// The frames the hostile-file builder makes decode to what they claim: every pixel index 1,
// top down and interlaced, on the screen and far beyond it, over a screen held at 1 bit a
// pixel.
TEST(HostileGif, FilledFramesDecodeToTheirIndex)
{
    for (const std::uint32_t nFrame : {1003u, 30000u}) {
        for (const bool bInterlaced : {false, true}) {
            SCOPED_TRACE(::testing::Message() << nFrame << (bInterlaced ? " interlaced" : ""));
            const Bytes bytes =
                GifFilled(3001, 1003, {{nFrame == 1003 ? 3001 : nFrame, nFrame, 1, bInterlaced}});
            CKitImage image;
            ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, image)) << image.LastErrorText();
            ASSERT_EQ(image.BitsPerPixel(), 1u);
            EXPECT_FALSE(image.HasAlpha());
            for (std::uint32_t y = 0; y < image.ImageHeight(); ++y) {
                for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
                    ASSERT_EQ(image.PixelIndexAt(x, y), 1) << x << ", " << y;
            }
        }
    }
}

} // namespace
