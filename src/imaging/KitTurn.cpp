#include "KitImage.h"

bool CKitImage::Turn(bool, CKitImage*)
{
    return Fail("Turn: not written yet");
}
