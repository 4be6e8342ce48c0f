// The player meets the host in one of several forms: a mass-storage disk (its normal firmware,
// an older protocol level, or the small updater firmware), an MTP device, or its boot ROM as a
// recovery-class bulk device or a HID device. Every form's object has the same lifecycle, and the
// engine holds one of them at a time:
//
//   Open    find the player on the bus in this form and open it
//   Detach  ask the player to leave this form for one that takes updates (it restarts and comes
//           back as another form, which the engine opens afresh)
//   Write   put the updater image into the player's RAM (the boot ROM's forms; the player then
//           restarts from it as the updater disk)
//   Close   let go of the player's handles; what was read stays
//
// There is no attach or reload step: the player comes back from a detach or a write by itself,
// and the form it comes back in is a new object that is opened anew.
#pragma once

#include <cstdint>

#include "framework/result.h"
#include "framework/version_info.h"

class CRkUsbMscDev;

// The form the player was found in.
enum class RkDeviceMode : std::uint16_t {
    kModeNone = 0,
    kModeRecovery = 1,
    kModeMtp = 2,
    kModeHostlink = 3,
    kModeLimited = 4,
    kModeUpdater = 5,
    kModeHid = 6,
};

// Where a detach sends the player.
enum class RkDetach : std::uint8_t {
    kToUpdater,         // the updater firmware's disk
    kToRecovery,        // the boot ROM (recovery-class or HID device)
    kForcedToRecovery,  // the boot ROM, by erasing the boot manager and resetting the chip
};

class IRkPlayerForm {
public:
    IRkPlayerForm() = default;
    IRkPlayerForm(const IRkPlayerForm&) = delete;
    IRkPlayerForm& operator=(const IRkPlayerForm&) = delete;
    IRkPlayerForm(IRkPlayerForm&&) = default;
    IRkPlayerForm& operator=(IRkPlayerForm&&) = default;
    virtual ~IRkPlayerForm() = default;

    // The form the last Open found the player in; kModeNone before and when it found nothing.
    // Close leaves it: the player was last seen in that form.
    virtual RkDeviceMode GetMode() const = 0;
    // From an Open that found the player until Close: requests may be sent.
    virtual bool IsOpen() const = 0;
    // Looks for the player in this form and opens it.
    virtual RkResult Open() = 0;
    // Asks the player to restart in another form. RKERR_NOT_SUPPORTED, with nothing sent, where
    // this form cannot be asked to.
    virtual RkResult Detach(RkDetach to) = 0;
    // The component version of the updater the player holds (RKERR_NOT_SUPPORTED where this
    // form cannot tell).
    virtual RkResult ReadUpdaterVersion(CRkVersionInfo* out) = 0;
    // Sends the updater image; RKERR_NOT_SUPPORTED where this form takes none.
    virtual RkResult Write() = 0;
    virtual void Close() = 0;

    // The mass-storage form's own commands (the update run, the dialog's queries); null for
    // every other form.
    virtual CRkUsbMscDev* AsMassStorage() { return nullptr; }
};
