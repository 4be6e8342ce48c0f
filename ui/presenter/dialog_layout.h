// The main dialog's three layouts, numbered as the product's records and the command line
// number them.
#pragma once

#include <cstdint>

enum class RkDialogLayout : std::uint8_t { kMinimal = 1, kStandard = 2, kAdvanced = 3 };

// The layout a number names; a number that names none is the minimal layout.
constexpr RkDialogLayout RkDialogLayoutFromNumber(int number) {
    return number == 2   ? RkDialogLayout::kStandard
           : number == 3 ? RkDialogLayout::kAdvanced
                         : RkDialogLayout::kMinimal;
}
