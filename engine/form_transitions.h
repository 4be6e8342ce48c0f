// What the device search does with the player in each form it meets it in, and the log lines of
// the requests it sends to each form: one row per form, so that the search itself asks the row
// and never tests forms one by one. docs/design.md ("The player's forms") has the table in words.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/device_mode.h"

// Whether an idle search takes the player out of this form before it looks again.
enum class RkIdleChange : std::uint8_t {
    kNever,
    kAlways,
    kUnlessPolicyZero,  // unless the recovery policy is 0 (try the updater first)
};

// What a search that may take the player through recovery mode (an update run, or an idle
// search that has reset the player into recovery) does once it has found it in this form.
enum class RkOnFound : std::uint8_t {
    kAccept,           // the form takes updates: the search is done
    kDownload,         // the boot ROM: write the updater image, await the updater disk
    kResetToRecovery,  // reset into recovery mode and await the boot ROM
    kResetToRecoveryUnderPolicyOne,  // as kResetToRecovery under policy 1, else kAccept
};

// The log lines of the requests a form takes; empty where it takes no such request. The
// requests' lines get " (PASS)" or " (FAIL)" after them, the updater version's its own marks.
struct RkFormLines {
    std::string_view found;
    std::string_view toRecovery;
    std::string_view toUpdater;
    std::string_view forcedToRecovery;
    std::string_view readUpdaterVersion;
    std::string_view readUpdaterFailed;  // appended when the version cannot be read
    std::string_view write;
};

struct RkFormTransitions {
    RkDeviceMode mode;
    RkIdleChange idleChange;
    // The idle search is done as soon as its first look found this form (and left it there).
    bool readyAtOnce;
    RkOnFound onFound;
    // The boot ROM's form, which a reset into recovery mode is waiting for.
    bool bootRom;
    // A reset into recovery that brought the player back in this form is sent again.
    bool resetAgain;
    RkFormLines lines;
};

// The row of `mode` (kModeNone's for a value outside the enumeration).
const RkFormTransitions& RkTransitionsOf(RkDeviceMode mode);
