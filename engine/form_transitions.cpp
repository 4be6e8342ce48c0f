#include "engine/form_transitions.h"

#include <array>
#include <cstddef>

namespace {

// Every mass-storage form takes the same requests.
constexpr RkFormLines MscLines(std::string_view found) {
    return {found,
            "Sending ResetToRecovery(0x42) cmd to MSC device.",
            "Sending ResetToUpdater(0x44) cmd to MSC device.",
            "Sending EraseLogicalDrive(BootManager) and ChipReset cmds to MSC device.",
            "Sending GetAllocationTable(0x05), GetLogicalDriveInfo(0x12):ComponentVersion cmds to "
            "MSC device.",
            "(FAIL)",  // the system's own: no space before it
            {}};
}

constexpr RkFormLines kMtpLines = {
    "Found MTP device.",
    "Sending ResetToRecovery(0x97F3) cmd to MTP device.",
    "Sending ResetToUpdater(0x97F4) cmd to MTP device.",
    "Sending EraseBootManager(0x97F2) and ChipReset(0x97F1) cmds to MTP device.",
    "Sending GetUpdaterNandVersion(0x97F5, drvTag:0xFE) cmd to MTP device.",
    " (FAIL)",
    {}};

constexpr RkFormLines BootRomLines(std::string_view found, std::string_view write) {
    return {found, {}, {}, {}, {}, {}, write};
}

using enum RkDeviceMode;
using enum RkIdleChange;
using enum RkOnFound;

// One row per form, in the order of the enumeration's values. Columns: form, idle change, ready
// at once, when found, boot ROM, reset again, log lines.
constexpr std::array<RkFormTransitions, 7> kRows = {{
    {kModeNone, kNever, false, kAccept, false, false, {}},
    {kModeRecovery, kNever, false, kDownload, true, false,
     BootRomLines("Found Player Recovery Class device.",
                  "Downloading firmware to a Player Recovery Class device...")},
    {kModeMtp, kAlways, false, kResetToRecovery, false, true, kMtpLines},
    {kModeHostlink, kUnlessPolicyZero, true, kResetToRecoveryUnderPolicyOne, false, true,
     MscLines("Found Hostlink MSC device.")},
    {kModeLimited, kAlways, false, kResetToRecovery, false, false,
     MscLines("Found Limited MSC device (SDK2.6xx).")},
    {kModeUpdater, kUnlessPolicyZero, true, kAccept, false, false,
     MscLines("Found Updater MSC device.")},
    {kModeHid, kNever, false, kDownload, true, false,
     BootRomLines("Found HID device.", "Downloading firmware to a HID device...")},
}};

constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].mode) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InEnumOrder(), "one row per form, in the order of RkDeviceMode");

}  // namespace

const RkFormTransitions& RkTransitionsOf(RkDeviceMode mode) {
    const auto index = static_cast<std::size_t>(mode);
    return index < kRows.size() ? kRows[index] : kRows[0];
}
