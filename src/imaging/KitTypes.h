#pragma once
// Plain types shared by the image kit and its callers: colours, rectangles, format codes,
// and the checked arithmetic every size computation goes through.

#include <cstddef>
#include <cstdint>

// A colour as it crosses the kit's interface: blue, green, red, reserved.
struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;

    friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};

// A rectangle; which edges are inclusive is said by each function that takes one.
struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;

    friend bool operator==(const RECT&, const RECT&) = default;
};

// Format codes of the kit. 0 asks the kit to detect the format from the content.
constexpr int FORMAT_UNKNOWN = 0;
constexpr int FORMAT_BMP = 1;
constexpr int FORMAT_GIF = 2;
constexpr int FORMAT_JPG = 3;
constexpr int FORMAT_PNG = 4;
constexpr int FORMAT_ICO = 5;
constexpr int FORMAT_TIF = 6;
constexpr int FORMAT_TGA = 7;
constexpr int FORMAT_PCX = 8;
constexpr int FORMAT_WBMP = 9;
constexpr int FORMAT_WMF = 10;
constexpr int FORMAT_JP2 = 11;
constexpr int FORMAT_JPC = 12;
constexpr int FORMAT_PGX = 13;
constexpr int FORMAT_PNM = 14;
constexpr int FORMAT_RAS = 15;
constexpr int FORMAT_JBG = 16;
constexpr int FORMAT_MNG = 17;
constexpr int FORMAT_SKA = 18;
constexpr int FORMAT_RAW = 19;
constexpr int FORMAT_LAST = FORMAT_RAW;

// Size arithmetic on file-supplied values: false when the result does not fit.
template <typename T> [[nodiscard]] constexpr bool CheckedMul(T a, T b, T& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

template <typename T> [[nodiscard]] constexpr bool CheckedAdd(T a, T b, T& out)
{
    return !__builtin_add_overflow(a, b, &out);
}
