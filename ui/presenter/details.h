// What the dialog shows about the player and the program besides progress: the details texts
// that the advanced layout's panel and the log dump share, the current and upgrade versions, the
// firmware version dialog's two lists and the file-system choices of the data area. Values come
// in from the engine as plain numbers; this part formats them and decides what goes where.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "engine/device_mode.h"
#include "framework/result.h"
#include "framework/version_info.h"

class CRkResource;
class CRkUpdater;
class CRkUsbMscDev;

// The shared text slots, by what they hold.
enum RkDetailSlot : int {
    kSlotProgramVersion = 0,
    kSlotBaseSdk = 1,
    kSlotUsbIds = 2,
    kSlotBoundResources = 3,
    kSlotChipId = 4,
    kSlotRomRevision = 5,
    kSlotExternalRam = 6,
    kSlotVirtualRam = 7,
    kSlotSerialNumber = 8,
    kSlotMode = 9,  // nothing fills it; the dump writes it empty
    kSlotUnused = 10,
    kSlotMediaType = 11,
    kSlotChipSelects = 12,
    kSlotManufacturer = 13,
    kSlotCellType = 14,
    kSlotNandId = 15,
    kSlotMediaCapacity = 16,
    kSlotPageSize = 17,
    kSlotDataDrive = 18,
    kSlotDataCapacity = 19,
    kSlotFreeSpace = 20,
    kSlotFileSystem = 21,
    kSlotSectorSize = 22,
    kSlotSectorCount = 23,
    kDetailSlotCount = 24,
};

struct RkDetailsTexts {
    std::array<std::string, kDetailSlotCount> slots;

    std::string& operator[](RkDetailSlot slot) { return slots[static_cast<std::size_t>(slot)]; }
    const std::string& operator[](RkDetailSlot slot) const {
        return slots[static_cast<std::size_t>(slot)];
    }
    void Clear() { slots.fill(std::string()); }
};

// ---- the advanced layout's details panel ----------------------------------------------------

// A caption and the string it shows; stringId 0 keeps the template's own text.
struct RkPanelCaption {
    int controlId;
    int stringId;
};

// A value control, the slot it shows and its caption.
struct RkPanelValue {
    RkDetailSlot slot;
    int valueId;
    int captionId;
};

// The captions InitControls sets: the four group frames and the captions that are always there.
std::span<const RkPanelCaption> RkDetailsPanelCaptions();
// The value controls of the slots (mode and protocol version have controls but no slot).
std::span<const RkPanelValue> RkDetailsPanelValues();
// The six media captions, hidden until NAND details are read; each gets its string then
// (the NAND id's caption is the fixed text "NAND ID:", string id 0 here).
std::span<const RkPanelCaption> RkNandPanelCaptions();
inline constexpr std::string_view kRkNandIdCaption = "NAND ID:";

// ---- the updater and the device -------------------------------------------------------------

// Slots 0 to 3: the program version, the product's base-SDK text, the player's USB ids as
// "VVVV_PPPP" and the count of bound resources.
void RkFillUpdaterDetails(RkDetailsTexts& texts, std::string_view programVersion,
                          std::string_view baseSdk, std::uint16_t vendorId, std::uint16_t productId,
                          std::uint32_t boundResources);

// The device's own values; a read that failed is absent and leaves its slot as it was.
struct RkDeviceReadings {
    std::optional<std::uint16_t> chipId;
    std::optional<std::uint16_t> romRevision;  // the command line's romid when one is given
    std::optional<std::int32_t> externalRamMb;
    std::optional<std::int32_t> virtualRamMb;
    std::optional<std::vector<std::uint8_t>> serialNumber;
};

// Slots 4 and 5; in the advanced layout also 6, 7 and 8.
void RkFillDeviceDetails(RkDetailsTexts& texts, const RkDeviceReadings& readings, bool advanced);

// ---- the media ------------------------------------------------------------------------------

std::string_view RkMediaTypeName(int mediaType);  // 0 "NAND" ... 4 "iNAND", else "Unknown"
inline constexpr int kMediaTypeNand = 0;
std::string_view RkFlashMakerName(std::uint8_t makerId);
// The NAND id's first six bytes as "%x.%x.%x%x%x%x" (bytes in the order the device sends them,
// the first one highest).
std::string RkNandIdText(std::uint64_t nandId);
// "SLC", or "MLC<n>" with n the bits per cell the id's third byte tells.
std::string RkCellTypeText(std::uint64_t nandId);
// The 8 id bytes as the device sends them, as one 64-bit value, the first byte highest.
std::uint64_t RkNandIdValue(std::span<const std::uint8_t, 8> bytes);

// The NAND values, read one by one in this order.
class IRkNandQueries {
public:
    IRkNandQueries() = default;
    IRkNandQueries(const IRkNandQueries&) = default;
    IRkNandQueries& operator=(const IRkNandQueries&) = default;
    virtual ~IRkNandQueries() = default;
    virtual std::int32_t GetChipSelects(std::uint32_t* out) = 0;
    virtual std::int32_t GetManufacturerId(std::uint8_t* out) = 0;
    virtual std::int32_t GetNandId(std::uint64_t* out) = 0;
    virtual std::int32_t GetCapacity(std::uint64_t* out) = 0;  // bytes
    virtual std::int32_t GetPageSize(std::uint32_t* out) = 0;
};

// The NAND values of a mass-storage device.
class RkMscNandQueries : public IRkNandQueries {
public:
    explicit RkMscNandQueries(CRkUsbMscDev& device) : m_device(device) {}
    std::int32_t GetChipSelects(std::uint32_t* out) override;
    std::int32_t GetManufacturerId(std::uint8_t* out) override;
    std::int32_t GetNandId(std::uint64_t* out) override;
    std::int32_t GetCapacity(std::uint64_t* out) override;
    std::int32_t GetPageSize(std::uint32_t* out) override;

private:
    CRkUsbMscDev& m_device;
};

// What the NAND reading found: the panel shows a caption for each nonempty text (capacity and
// page size only when nonzero).
struct RkNandDetails {
    bool largeMedia = false;  // more than 256 MiB
    std::uint64_t capacity = 0;
    std::uint32_t pageSize = 0;
};

// Reads the NAND values into slots 12 to 17. A failed chip-select read ends the reading at
// once; the chip-select slot is written after the manufacturer read whatever its outcome, and a
// failed manufacturer read then ends it; a failed id, capacity or page-size read still formats
// its value (zero) and ends the reading.
RkNandDetails RkReadNandDetails(IRkNandQueries& queries, RkDetailsTexts& texts);

// ---- the data area --------------------------------------------------------------------------

// File-system choices, as the configuration numbers them.
inline constexpr std::uint8_t kFsDefault = 0;
inline constexpr std::uint8_t kFsFat = 1;
inline constexpr std::uint8_t kFsFat32 = 2;

struct RkVolumeSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
};

struct RkDataAreaValues {
    std::string drive;  // as the view shows it ("D:"); empty when the engine gave none
    std::string fileSystem;
    std::uint64_t sectorCount = 0;  // shown whole, also past 32 bits
    std::uint32_t sectorSize = 0;
    std::optional<RkVolumeSpace> space;  // absent when the volume could not be queried
};

// Slots 18 to 23.
void RkFillDataAreaDetails(RkDetailsTexts& texts, const RkDataAreaValues& values);

struct RkFileSystemChoice {
    std::vector<std::uint8_t> entries;     // "Default" first, then FAT and/or FAT32
    std::uint8_t configured = kFsDefault;  // the configuration's file system, corrected
    std::size_t selected = 0;              // index into entries
};

// The file systems the data area can take. More than 2 GiB free offers FAT32 alone (and makes
// it the configured one); otherwise FAT, and FAT32 too when the area has 256 MB, or reports no
// capacity on large media, or its sectors add up to 256 MiB; without FAT32 a configured FAT32
// becomes FAT.
RkFileSystemChoice RkChooseFileSystems(const RkDataAreaValues& values, bool largeMedia,
                                       std::uint8_t configured);

// A volume query after a run.
struct RkVolumeAfterRun {
    std::string fileSystem;
    RkVolumeSpace space;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint64_t totalClusters = 0;
};

// Slots 19 to 23 from the volume as the run left it.
void RkFillAfterRun(RkDetailsTexts& texts, const RkVolumeAfterRun& volume);

// ---- what a device state shows ----------------------------------------------------------------

struct RkDetailsShown {
    bool deviceValues;  // the device's values in the panel (mass storage it can talk to)
    bool dataArea;      // a data drive to describe
};

// Hostlink and updater players show their values; limited, MTP, recovery and HID players and no
// player clear them. Only a mass-storage player has a data area to describe.
RkDetailsShown RkDetailsShownFor(RkDeviceMode mode);

// ---- versions -------------------------------------------------------------------------------

// The engine's answers for the version texts.
struct RkVersionQueries {
    std::function<RkResult(CRkVersionInfo* current, CRkVersionInfo* upgrade)> getVersions;
    std::function<RkResult(CRkVersionInfo* upgrade)> getBoundUpgrade;  // the bound images'
    bool limitedMode = false;
};

struct RkVersionTexts {
    RkResult result = RKERR_SUCCESS;  // a failure goes to the error report
    bool shown = false;               // false: the texts on screen stay as they are
    std::string current;
    std::string upgrade;
};

// The current and upgrade version texts. Without the device's own versions, or with a limited
// player, the upgrade version is the bound images'; when that fails too nothing is shown.
RkVersionTexts RkReadVersions(const RkVersionQueries& queries, bool shortForm);
RkVersionTexts RkReadVersions(CRkUpdater& engine, bool shortForm);

// "1.02" in the short form, "001.002.003" in the long one; a version not supplied is 0.0.0.
std::string RkVersionText(const CRkVersionInfo* version, bool shortForm);

// One firmware component of the drive table.
struct RkComponentEntry {
    std::string name;
    std::string fileName;
};

struct RkVersionRow {
    std::string description;
    std::string current;
    std::string upgrade;
    std::string file;
};

// The rows of the firmware version dialog, one per component; entry i of each list belongs to
// component i. A missing list or entry shows 0.0.0. The file is `currentDir` + "/" + the file
// name, or "< name >" when the upgrade image is bound into the program.
std::vector<RkVersionRow> RkBuildVersionRows(std::span<const RkComponentEntry> components,
                                             const CRkVersionInfoPtrArray* current,
                                             const CRkVersionInfoPtrArray* upgrade, bool shortForm,
                                             std::string_view currentDir);

// Texts of the firmware version dialog: its caption, the two group frames and OK.
inline constexpr int kIdVersionDialogCaption = 3154;  // "Firmware Version Details"
inline constexpr int kIdCurrentVersionGroup = 3148;   // "Current Version"
inline constexpr int kIdUpgradeVersionGroup = 3151;   // "Upgrade Version"
inline constexpr int kIdVersionDialogOk = 3155;       // "OK"

struct RkListColumn {
    int stringId;
    int width;  // pixels
};

// Columns of the two lists for a client width and a scroll bar's width: current (Description,
// Version) and upgrade (Description, Version, Filename).
std::vector<RkListColumn> RkCurrentListColumns(int clientWidth, int scrollBarWidth);
std::vector<RkListColumn> RkUpgradeListColumns(int clientWidth, int scrollBarWidth);

// ---- the log dump ---------------------------------------------------------------------------

struct RkDumpChoices {
    std::string formatCaption;  // the Format box's caption (string 3145 in the minimal layout)
    bool format = false;
    bool advanced = false;
    std::string eraseCaption;  // advanced layout
    bool erase = false;
    bool languageEnabled = false;
    std::string language;  // the language list's current text
};

// The lines of the details dump: the heading, with `full` the updater, device and media slots
// and the choices, then always the data area. Labels are loaded in the user's language.
std::vector<std::string> RkDetailsLogLines(const RkDetailsTexts& texts, bool full,
                                           const RkDumpChoices& choices, CRkResource& resource);
