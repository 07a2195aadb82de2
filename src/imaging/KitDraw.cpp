#include "KitImage.h"

bool CKitImage::DrawAt(KitSurface&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       const RECT*, bool) const
{
    return false;
}

bool CKitImage::DrawInRect(KitSurface&, const RECT&, const RECT*, bool) const
{
    return false;
}

bool CKitImage::StretchInRect(KitSurface&, const RECT&) const
{
    return false;
}

bool CKitImage::DrawScaled(KitSurface&, const RECT&, const RECT*, bool) const
{
    return false;
}
