// The application's layout numbers (1 minimal, 2 standard, 3 advanced) as the dialog logic's
// layouts; shared by the front ends.
#pragma once

#include "app/front_end.h"
#include "ui/presenter/updater_dlg.h"

namespace rk::app {

inline ::RkDialogLayout PresenterLayout(RkDialogLayout layout) {
    switch (layout) {
        case RkDialogLayout::kAdvanced:
            return ::RkDialogLayout::kAdvanced;
        case RkDialogLayout::kStandard:
            return ::RkDialogLayout::kStandard;
        case RkDialogLayout::kMinimal:
        default:
            return ::RkDialogLayout::kMinimal;
    }
}

}  // namespace rk::app
