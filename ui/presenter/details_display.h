// The dialog's details display over the engine port: reads the versions and the device's values,
// keeps the shared text slots, writes the advanced layout's panel (the version texts in every
// layout), writes the details dump to the log and hands the firmware version rows to whoever
// shows the version dialog.
//
// Threads: the slots are guarded, so the search worker's reads and the UI thread's dump may
// meet; the view and the engine are used as the dialog uses them.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "config/config_info.h"
#include "framework/logger.h"
#include "framework/resource.h"
#include "ui/presenter/details.h"
#include "ui/presenter/details_port.h"
#include "ui/presenter/dialog_services.h"
#include "ui/presenter/dialog_view.h"
#include "ui/presenter/updater_dlg.h"

// Shows the firmware version dialog with its rows (a window opens it modally; a terminal prints
// the rows). Called on the UI thread.
class IRkVersionDialog {
public:
    virtual ~IRkVersionDialog() = default;
    virtual void ShowVersionRows(std::span<const RkVersionRow> rows) = 0;
};

// What the display works with; none of it is owned.
struct RkDetailsDisplayParts {
    IRkDialogView* view = nullptr;
    RkEnginePorts engine;
    IRkDialogOwner* owner = nullptr;            // failures of the version reads go here
    CRkConfigInfo* config = nullptr;            // null: long version texts, no components
    CRkResource* resource = nullptr;            // null: no captions and no dump
    CRkBaseToLogger* logger = nullptr;          // null: no dump
    IRkVersionDialog* versionDialog = nullptr;  // null: Show details shows nothing
    std::uint32_t boundResources = 0;
    std::string currentDir;  // where images loaded from disk come from
};

class CRkDetailsDisplay final : public IRkDialogDetails {
public:
    CRkDetailsDisplay(RkDialogLayout layout, const RkDetailsDisplayParts& parts);

    void ClearDetailsTexts() override;
    void InitDetailsPanel() override;
    RkResult RefreshVersions() override;
    void ShowDeviceDetails() override;
    void ShowMediaType() override;
    void ShowDataAreaDetails() override;
    void ClearDeviceDetails() override;
    void RefreshAfterRun(char letter) override;
    void WriteDetailsToLog(bool full, bool formatChosen) override;
    void OnShowDetails() override;

    // A copy of the slots as they are now.
    RkDetailsTexts Texts() const;

private:
    bool Advanced() const { return m_layout == RkDialogLayout::kAdvanced; }
    std::string Load(int stringId, int flavour) const;
    // The value control of each slot in [first, last] gets its slot's text (advanced layout).
    void ShowSlots(RkDetailSlot first, RkDetailSlot last);
    // The panel's NAND captions and values for the texts the reading found.
    void ShowNandDetails(const RkDetailsTexts& read, const RkNandDetails& found);
    // The advanced layout's file-system list for the data area; corrects the configured choice.
    void ShowFileSystemChoices(const RkDataAreaValues& values);

    RkDialogLayout m_layout;
    RkDetailsDisplayParts m_parts;
    mutable std::mutex m_mutex;
    char m_lastLetter = 0;  // the data drive the last search showed; 0: none
    RkDetailsTexts m_texts;
    bool m_largeMedia = false;  // the NAND holds more than 256 MiB (set by ShowMediaType)
};
