/*
 * Gives each failure message one definition, shared by the code that reports it and the code that
 * checks for it. CKitImage::Turn, for instance, passes three of them as the argument of a "%s"
 * format.
 */
#pragma once
// Failure texts that users see word for word. Tests compare against these constants.

inline constexpr const char TEXT_DECODE_UNKNOWN[] = "Decode: Unknown or wrong format";
inline constexpr const char TEXT_ENCODE_UNKNOWN[] = "Encode: Unknown format";
inline constexpr const char TEXT_NULL_FILE[] = "null file handler";
inline constexpr const char TEXT_NULL_IMAGE[] = "null image!!!";
inline constexpr const char TEXT_CREATE_ZERO[] =
    "CKitImage::Create : width and height must be greater than zero";
// Turn reports this before allocating, when an alpha plane of one byte per pixel would exceed
// KitMemoryLimit(); the next text is for an allocation that fails.
inline constexpr const char TEXT_MAX_MEMORY[] = "KIT_MAX_MEMORY exceeded";
inline constexpr const char TEXT_NO_MEMORY[] = "CKitImage::Create can't allocate memory";

inline constexpr const char TEXT_JPEG_RGB_GREY[] = "JPEG can save only RGB or GreyScale images";
// GrayScale here and GreyScale in the JPEG text differ on purpose of matching: making them alike
// would change what users read.
inline constexpr const char TEXT_JASPER_RGB_GREY[] = "JasPer can save only RGB or GrayScale images";
inline constexpr const char TEXT_PGX_GREY[] = "PGX can save only GrayScale images";
inline constexpr const char TEXT_TGA_DEPTH[] = "Bit depth must be 8 or 24";
inline constexpr const char TEXT_WBMP_DEPTH[] = "Can't save this image as WBMP";
inline constexpr const char TEXT_MNG_RGB[] = "MNG encoder can save only RGB images";
inline constexpr const char TEXT_SKA_DEPTH[] = "SKA Images must be 8 bit or less";
inline constexpr const char TEXT_SAVE_WMF[] = "Save WMF not supported";
inline constexpr const char TEXT_SAVE_RAW[] = "Save RAW not supported";
