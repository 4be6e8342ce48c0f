// The engine's record of the last failure: which object failed, its codes, the drive-table entry
// concerned and any extra text (for example the decoded sense data of a failed command).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base.h"

class CRkError {
public:
    static constexpr std::uint8_t kNoDrive = 255;

    CRkError() = default;
    CRkError(const CRkError&) = default;
    CRkError& operator=(const CRkError&) = default;
    virtual ~CRkError() = default;

    // Copies the object's name and both codes; keeps the drive index and the extra text.
    void SaveStatus(const CRkBase& failed);
    void SaveStatusWithIndex(const CRkBase& failed, std::uint8_t driveIndex);
    void SaveStatusWithText(const CRkBase& failed, std::string_view text);
    // Empties the name and the text and zeroes both codes; the drive index stays.
    void Clear();

    const std::string& GetSourceName() const { return m_sourceName; }
    RkResult GetCode() const { return m_code; }
    std::uint32_t GetSysCode() const { return m_sysCode; }
    std::uint8_t GetDriveIndex() const { return m_driveIndex; }
    const std::string& GetExtraText() const { return m_extraText; }

private:
    std::string m_sourceName;
    RkResult m_code = 0;
    std::uint32_t m_sysCode = 0;
    std::uint8_t m_driveIndex = kNoDrive;
    std::string m_extraText;
};

// What the lower layers need of the text catalogue: the player's own error texts and string
// table entries. The catalogue implements it; tests give their own.
class CRkBaseToResource : public CRkBase {
public:
    CRkBaseToResource() : CRkBase("CRkResource") {}
    // Text of a code the player reported in its sense data (ASC * 256 + ASCQ).
    virtual RkResult GetDeviceErrorText(std::uint16_t deviceCode, std::string* out,
                                        int flavour) = 0;
    // A string-table entry in the user's language; `out` is left alone on failure.
    virtual RkResult GetText(int stringId, std::string* out) = 0;
};

// Text flavours: for the user, or for the log file.
inline constexpr int kTextDisplay = 0;
inline constexpr int kTextLog = 1;
