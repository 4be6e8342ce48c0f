/*
 * Turns a status base and a drive index into the status id to report; a base without a drive range
 * passes through unchanged.
 */
#include "framework/progress.h"

int RkDriveStatusId(int statusBase, int driveIndex, int firstAppDrive) {
    const int d = driveIndex & 0xFF;
    switch (statusBase) {
        case kStatusEraseDriveBase:
            return kStatusEraseDriveBase + d;
        case kStatusWriteDriveBase:
            return kStatusWriteDriveBase + d;
        case kStatusEraseAppDriveBase:
            // Application drives count from the first one: index 5 with first 3 gives 32.
            return 30 + d - firstAppDrive;
        case kStatusWriteAppDriveBase:
            return 41 + d - firstAppDrive;
        case kStatusFatAreaBase:
            return kStatusFatAreaBase + d;
        default:
            return statusBase;
    }
}
