#pragma once
// What a JPEG's scans cost to read, by one rule for the decoder (which charges each scan as
// the library reaches it) and for the lossless transform (which charges them all before the
// library reads a coefficient): a file the one refuses for its work, the other refuses too.
//
// Real progressive files have a dozen scans or so (eighteen for CMYK from the library's own
// script); each scan may touch every coefficient of its components, so a file with hundreds of
// tiny scans costs time out of all proportion to its size. Each scan is charged its blocks
// times the coefficients of its band plus a block's own overhead (measured: half a full
// block's time), and the scans together may spend the work budget. Past the second bound no
// file goes on, however small: the count past which the library's own tools give up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::uint64_t JPEG_BLOCK_VISIT = 32;
constexpr int JPEG_MOST_SCANS_ALLOWED = 500;

// The work of a scan over nBlocks blocks that codes the coefficients nSs..nSe of each.
inline std::uint64_t JpegScanWork(std::uint64_t nBlocks, int nSs, int nSe)
{
    return nBlocks * (static_cast<std::uint64_t>(std::max(0, nSe - nSs + 1)) + JPEG_BLOCK_VISIT);
}

// Adds scan nScan (counted from 1) of an image of nWidth x nHeight, costing nScanWork, to nWork.
// False, with the reason in szText, when the scans are too many or their work passes
// nWorkAllowed; nWork is then left as it was.
inline bool ChargeJpegScan(int nScan, std::uint64_t nScanWork, std::uint64_t& nWork,
                           std::uint64_t nWorkAllowed, std::uint32_t nWidth, std::uint32_t nHeight,
                           char* szText, std::size_t nTextBytes)
{
    if (nScan > JPEG_MOST_SCANS_ALLOWED) {
        std::snprintf(szText, nTextBytes, "JPEG: too many scans for its size (more than %d)",
                      JPEG_MOST_SCANS_ALLOWED);
        return false;
    }
    if (nScanWork > nWorkAllowed || nWork > nWorkAllowed - nScanWork) {
        std::snprintf(szText, nTextBytes,
                      "JPEG: too many scans for its size (scan %d at %ux%u passes the work limit "
                      "of %llu)",
                      nScan, nWidth, nHeight, static_cast<unsigned long long>(nWorkAllowed));
        return false;
    }
    nWork += nScanWork;
    return true;
}
