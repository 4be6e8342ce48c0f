// What makes this build of the updater belong to one product: its names, texts, SDK generation,
// the drive table of the player's media, and the few settings that the product records, the
// command line and the main dialog adjust at run time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base.h"
#include "framework/product_texts.h"

class CRkResource;

// One record of the drive table.
struct DriveTableEntry {
    std::string_view fileName;     // firmware image file or bound resource; empty without image
    std::string_view description;  // display name, used in progress texts
    std::uint8_t driveType;        // 0 data, 1 system, 2 hidden data
    std::uint8_t tag;              // the player's drive tag
    std::uint8_t imageFlag;        // 1 for the application images
    std::uint8_t reserved;
    std::uint32_t sizeKb;  // 0: the image or the player decides
};

class CRkConfigInfo : public CRkBase, public IRkProductTexts {
public:
    static constexpr std::uint8_t kNoEntry = 255;
    static constexpr std::uint8_t kDriveTableCount = 7;
    // String ids of the product texts.
    static constexpr int kIdAboutNotice = 4002;
    static constexpr int kIdProductTitle = 4003;
    static constexpr int kIdAboutCaption = 4004;
    static constexpr int kIdProductName = 4005;

    CRkConfigInfo() : CRkBase("CRkConfigInfo") {}

    // The catalogue that supplies the product texts (not owned).
    void SetResource(CRkResource* resource) { m_pResource = resource; }
    CRkResource* GetResource() const { return m_pResource; }

    // Run-time settings.
    int GetRecoverMode() const { return m_recoverMode; }
    void SetRecoverMode(int v) { m_recoverMode = v; }
    int GetRecoverFileGiven() const { return m_recoverFileGiven; }
    void SetRecoverFileGiven(int v) { m_recoverFileGiven = v; }
    const std::string& GetRecoverFileName() const { return m_recoverFileName; }
    void SetRecoverFileName(std::string_view name) { m_recoverFileName = name; }
    std::uint8_t GetFileSystem() const { return m_fileSystem; }  // 0 default, 1 FAT, 2 FAT32
    void SetFileSystem(std::uint8_t v) { m_fileSystem = v; }
    int GetAllowFirmwareFiles() const { return m_allowFirmwareFiles; }
    void SetAllowFirmwareFiles(int v) { m_allowFirmwareFiles = v; }
    int GetRecoveryPolicySet() const { return m_recoveryPolicySet; }
    int GetRecoveryPolicy() const { return m_recoveryPolicy; }
    void SetRecoveryPolicy(int v) {
        m_recoveryPolicy = v;
        m_recoveryPolicySet = 1;
    }
    std::uint16_t GetDeviceFeatures() const { return m_deviceFeatures; }
    void SetDeviceFeatures(std::uint16_t v) { m_deviceFeatures = v; }
    int GetEraseDefault() const { return m_eraseDefault; }
    void SetEraseDefault(int v) { m_eraseDefault = v; }
    int GetFormatDefault() const { return m_formatDefault; }
    void SetFormatDefault(int v) { m_formatDefault = v; }

    // Constants of the product; each returns 0.
    RkResult GetProgramFileName(std::string* out) const;
    RkResult GetVendorString(std::string* out) const;
    RkResult GetProductString(std::string* out) const;
    RkResult GetManufacturerName(std::string* out) const;
    RkResult GetUsbIds(std::uint16_t* vendorId, std::uint16_t* productId) const;
    RkResult GetRecoveryUsbIds(std::uint16_t* vendorId, std::uint16_t* productId) const;
    std::uint16_t GetHidRecoveryProductId(int index) const;  // index 0..2; 0 otherwise
    RkResult GetSdkString(std::string* out) const;
    RkResult GetRecoveryFolderName(std::string* out) const;
    double GetAllocationGrowthFactor() const { return 1.15; }
    int GetDefaultDialogLayout() const { return 1; }
    std::uint16_t GetFirstGenBChipId() const;
    // Product behaviour the dialogs ask for.
    bool UseShortVersionText() const { return true; }
    bool HideVersionDetails() const { return true; }
    bool ShowDatabaseNotice() const { return true; }  // string 3636 after some runs
    bool ReadVersionsInLimitedMode() const { return false; }
    // The product string; RKERR_NOT_SUPPORTED if it were empty.
    RkResult GetVolumeLabel(std::string* out) const;

    // Product texts in the user's language, through the catalogue (RKERR_LOAD_TEXT without one).
    RkResult GetAboutNotice(std::string* out);
    RkResult GetAboutCaption(std::string* out);
    RkResult GetProductName(std::string* out);
    RkResult GetProductTitle(std::uint16_t uiLangId, std::string* out) override;

    // The drive table. An index past the table gives RKERR_INVALID_DRIVE_INFO.
    std::uint8_t GetDriveTableCount() const { return kDriveTableCount; }
    int GetSystemDriveCount() const;  // system entries other than the updater entry (0xFF)
    int GetDataDriveCount() const;
    int GetHiddenDataDriveCount() const;
    RkResult GetDriveType(std::uint8_t index, std::uint8_t* out) const;
    RkResult GetDriveTag(std::uint8_t index, std::uint8_t* out) const;
    RkResult GetDriveSize(std::uint8_t index, std::uint32_t* out) const;  // bytes
    // Only for system and hidden data entries; RKERR_INVALID_DRIVE_TYPE otherwise.
    RkResult GetDriveFileName(std::uint8_t index, std::string* out) const;
    RkResult GetDriveDescription(std::uint8_t index, std::string* out) const;
    // First entry tagged 0xFF or 0xFE; RKERR_INVALID_DRIVE_TYPE (out unchanged) when none.
    RkResult FindUpdaterEntry(std::uint8_t* out) const;
    // First entry tagged 0; RKERR_INVALID_DRIVE_TYPE (out unchanged) when none.
    RkResult FindNullTagEntry(std::uint8_t* out) const;
    // First entry tagged 0x50 (the first application image); as above.
    RkResult FindFirstAppEntry(std::uint8_t* out) const;
    // First entry with the tag, kNoEntry when none.
    std::uint8_t FindEntryByTag(std::uint8_t tag) const;
    // The drive table as text, for the log.
    std::string GetDumpText() const;

    RkResult GetDriveDisplayName(std::uint8_t entry, std::string* out) override {
        return GetDriveDescription(entry, out);
    }
    int GetDriveNameId(std::uint8_t entry) override;
    std::uint8_t GetFirstAppDriveEntry() override;

    // The table itself, for whoever needs every field.
    static const DriveTableEntry* GetDriveEntry(std::uint8_t index);

private:
    RkResult LoadProductText(int stringId, std::string* out);
    RkResult FindTag(std::uint8_t tag, std::uint8_t* out) const;

    int m_recoverMode = 0;
    int m_recoverFileGiven = 0;
    std::string m_recoverFileName;
    CRkResource* m_pResource = nullptr;
    std::uint8_t m_fileSystem = 2;
    int m_allowFirmwareFiles = 1;
    int m_recoveryPolicySet = 1;
    int m_recoveryPolicy = 0;
    std::uint16_t m_deviceFeatures = 0;
    int m_eraseDefault = 0;
    int m_formatDefault = 0;
};
