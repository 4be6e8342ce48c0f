// The options word of a run, composed from everything the run is asked with: the user's choices
// (check boxes, command line), the product's defaults and the player's state. Pure: the same
// inputs give the same word and the same questions, so the policy is tested as a table and
// every caller (the dialog, the benchmarks, the tests) runs the one policy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/update_options.h"

// The questions a run may have to ask before it touches the player. Each is a Yes/No question;
// only Yes lets the run go on.
enum class RkRunQuestion : std::uint8_t {
    kCorruptStore,      // the licence store is corrupt: the media is erased and formatted
    kEraseNeedsFormat,  // an erase needs a format of the data area
};

struct RkOptionInputs {
    // The user's and the product's choices.
    bool eraseChosen = false;   // "erasemedia", the product's forced erase, Full Media Erase
    bool forceErase = false;    // the product forces the erase (its format is always confirmed)
    bool formatChosen = false;  // Format Data Area as shown (minimal: the options and defaults)
    bool formatBox = false;     // the layout has a Format Data Area box
    bool forceFormat = false;   // the product forces a format
    bool recover2dd = false;    // "recover2dd"
    // The player's state. `storeCorrupt` counts only without an erase chosen,
    // `reallocationNeeded` only when the store is not corrupt either.
    bool storeCorrupt = false;
    bool reallocationNeeded = false;
    std::uint8_t protocolMajor = 0;
    std::uint16_t features = 0;  // the images' feature word
};

struct RkOptionPlan {
    // The run's word when every question is answered Yes (a No empties it).
    RkUpdateOptions options = 0;
    // The questions to ask, in this order.
    std::array<RkRunQuestion, 2> questions{};
    std::size_t questionCount = 0;
    // The run formats the data area although the user did not ask for it (a new allocation,
    // an erase that needs a format, a corrupt licence store): its files are to be kept.
    bool keepDataArea = false;
};

inline constexpr RkUpdateOptions kRkEraseBits = UPD_ERASE_MEDIA | UPD_REALLOCATE;

RkOptionPlan RkComposeDownloadOptions(const RkOptionInputs& in);
