// Result codes of every operation: 0 for success, a negative value for a failure.
#pragma once

#include <cstdint>

using RkResult = std::int32_t;

inline constexpr RkResult RKERR_SUCCESS = 0;
inline constexpr RkResult RKERR_NO_MEMORY = -1;
inline constexpr RkResult RKERR_INVALID_POSITION = -2;
inline constexpr RkResult RKERR_INVALID_REQUEST = -3;
inline constexpr RkResult RKERR_INVALID_DRIVE_TYPE = -4;
inline constexpr RkResult RKERR_NOT_SUPPORTED = -5;
inline constexpr RkResult RKERR_INCOMPLETE_DATA = -6;
inline constexpr RkResult RKERR_NO_RESPONSE = -7;
inline constexpr RkResult RKERR_INVALID_MEDIA_INFO = -8;
inline constexpr RkResult RKERR_INVALID_DRIVE_INFO = -9;
inline constexpr RkResult RKERR_DATA_TOO_LARGE = -10;
inline constexpr RkResult RKERR_FW_FILE_OPEN = -11;
inline constexpr RkResult RKERR_FW_FILE_READ = -12;
inline constexpr RkResult RKERR_FW_FILE_WRITE = -13;
inline constexpr RkResult RKERR_NO_RECOVERY_DEVICE = -14;
inline constexpr RkResult RKERR_CREATE_EVENT = -15;
inline constexpr RkResult RKERR_DEVICE_TIMEOUT = -16;
inline constexpr RkResult RKERR_OPEN_REGISTRY_KEY = -17;
inline constexpr RkResult RKERR_NO_DRIVE_LETTER = -18;
inline constexpr RkResult RKERR_ASPI_LOAD = -19;
inline constexpr RkResult RKERR_ASPI_ENTRY = -20;
inline constexpr RkResult RKERR_ASPI_INIT = -21;
inline constexpr RkResult RKERR_DEVICE_NOT_FOUND = -22;
inline constexpr RkResult RKERR_SCSI_COMMAND = -23;
inline constexpr RkResult RKERR_INVALID_HANDLE = -24;
inline constexpr RkResult RKERR_DEVICE_IO = -25;
inline constexpr RkResult RKERR_DEVICE_NOT_INITIALIZED = -26;
inline constexpr RkResult RKERR_UNSUPPORTED_OS = -27;
inline constexpr RkResult RKERR_LOAD_TEXT = -28;
inline constexpr RkResult RKERR_NULL_DRIVE = -29;
inline constexpr RkResult RKERR_DRIVE_NOT_IN_TABLE = -30;
inline constexpr RkResult RKERR_LOCK_DRIVE = -31;
inline constexpr RkResult RKERR_UNLOCK_DRIVE = -32;
inline constexpr RkResult RKERR_INVALID_GEOMETRY = -33;
inline constexpr RkResult RKERR_GEOMETRY_CALC = -34;
inline constexpr RkResult RKERR_GEOMETRY_CALC_ALT = -35;
inline constexpr RkResult RKERR_READ_SECTOR = -36;
inline constexpr RkResult RKERR_WRITE_SECTOR = -37;
inline constexpr RkResult RKERR_UNKNOWN = -38;
inline constexpr RkResult RKERR_INVALID_FILE_SYSTEM = -39;
inline constexpr RkResult RKERR_DISMOUNT = -40;
inline constexpr RkResult RKERR_LOAD_ICON = -41;
inline constexpr RkResult RKERR_LOG_FILENAME_MISSING = -42;
inline constexpr RkResult RKERR_MEDIA_NOT_INITIALIZED = -43;
inline constexpr RkResult RKERR_SETUPAPI_LOAD = -44;
inline constexpr RkResult RKERR_SETUPAPI_VERSION = -45;
inline constexpr RkResult RKERR_CFGMGR_LOAD = -46;
inline constexpr RkResult RKERR_CFGMGR_VERSION = -47;
inline constexpr RkResult RKERR_SETUPDI_CLASS_DEVS = -48;
inline constexpr RkResult RKERR_SETUPDI_PROPERTY = -49;
inline constexpr RkResult RKERR_CFGMGR_API = -50;
inline constexpr RkResult RKERR_CREATE_MUTEX = -51;
inline constexpr RkResult RKERR_ACTIVATE_OTHER_INSTANCE = -52;
inline constexpr RkResult RKERR_RECONNECT_DEVICE = -53;
inline constexpr RkResult RKERR_VERSIONS_UNKNOWN = -54;
inline constexpr RkResult RKERR_DRIVE_MAP = -55;
inline constexpr RkResult RKERR_INVALID_DISK_INFO = -56;
inline constexpr RkResult RKERR_VERIFY_FAILED = -57;
inline constexpr RkResult RKERR_NOT_ADMIN = -58;
inline constexpr RkResult RKERR_DELETE_SETTINGS = -59;
inline constexpr RkResult RKERR_NEEDS_RECOVERY_MODE = -60;
// -61 is not defined: asking for its message behaves as for any undefined code.
inline constexpr RkResult RKERR_UNDEFINED_ERROR = -62;
inline constexpr RkResult RKERR_RESOURCE_DLL = -63;
inline constexpr RkResult RKERR_ALREADY_RUNNING = -64;
inline constexpr RkResult RKERR_UNDEFINED_SENSE_CODE = -65;
inline constexpr RkResult RKERR_RESET_FAILED = -66;
inline constexpr RkResult RKERR_LIMITED_DEVICE = -68;
inline constexpr RkResult RKERR_NO_FIRMWARE_FILE = -69;
inline constexpr RkResult RKERR_HID_DEVICE_OPEN = -70;
// A firmware image larger than the drive the player holds for it; found before anything is
// erased or written. Its message (string 3670) names the image's file.
inline constexpr RkResult RKERR_IMAGE_TOO_LARGE = -71;
// After the chip reset at the end of a run the player came back, but not in its normal form
// (its boot ROM's recovery form, or the updater): the update is not complete. String 3688.
inline constexpr RkResult RKERR_NOT_NORMAL_FORM = -75;
// Checks of the update run before anything on the player is erased or written; each stops the
// run with the player as it was. The log says which file, size or drive it was.
inline constexpr RkResult RKERR_IMAGE_UNUSABLE = -80;       // not an image of this product
inline constexpr RkResult RKERR_MEDIA_TOO_SMALL = -81;      // images and drives exceed the media
inline constexpr RkResult RKERR_TABLE_UNREAD = -82;         // the allocation table was not read
inline constexpr RkResult RKERR_VOLUMES_UNKNOWN = -83;      // the data volume to format not found
inline constexpr RkResult RKERR_OTHER_PLAYERS_RUN = -84;    // an unfinished run is another's
inline constexpr RkResult RKERR_DATA_AREA_TOO_SMALL = -85;  // no file system fits the data drive
// The licence files of the data volume could not be saved (nothing erased), or put back (they
// stay in the save folder).
inline constexpr RkResult RKERR_LICENCE_SAVE = -86;
inline constexpr RkResult RKERR_LICENCE_RESTORE = -87;
// The files of the data area cannot be kept through a run that must format it (too little room
// on the host or on the new data area, a volume that cannot be copied), and the run is
// unattended: it stops before anything is erased. String 3700.
inline constexpr RkResult RKERR_DATA_NOT_KEPT = -88;
// The data area's files could not all be put back after the format; they stay in the folder the
// error record's text names until a later start puts them back. String 3705.
inline constexpr RkResult RKERR_DATA_NOT_RESTORED = -89;

// The codes 0 to -60 are the ones with a message of their own in the catalogue.
inline constexpr RkResult RKERR_FIRST_MAPPED = RKERR_SUCCESS;
inline constexpr RkResult RKERR_LAST_MAPPED = RKERR_NEEDS_RECOVERY_MODE;

// Name of a code ("RKERR_VERIFY_FAILED"), or "" for a code without a name.
const char* RkResultName(RkResult code);
