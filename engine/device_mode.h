// The forms in which the player can be met on the bus (device/player_form.h), and the kinds of
// one search attempt.
#pragma once

#include <cstdint>

#include "device/player_form.h"

// A device was found in a form other than recovery mode.
constexpr bool RkIsDeviceConnected(RkDeviceMode mode) {
    return mode != RkDeviceMode::kModeNone && mode != RkDeviceMode::kModeRecovery;
}

enum class RkSearchType : std::uint8_t {
    kSearchAny = 0,
    kSearchMtp = 1,
    kSearchMsc = 2,       // mass storage, hostlink first, then updater
    kSearchUpdater = 3,   // mass storage in updater form only
    kSearchRecovery = 4,  // recovery-class or HID
};
