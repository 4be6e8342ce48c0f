// The window as the program wires it (CRkQtDialogSession: the dialog's logic, the details display
// and the window's version dialog), against the real engine and a virtual player on the
// simulated host, in virtual time. The host's device changes reach the dialog as in the program.
// Modal windows that open (message boxes, the version dialog) are handed to a watcher.
#pragma once

#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/cmd_line.h"
#include "config/config_info.h"
#include "engine/updater.h"
#include "format/data_area_formatter.h"
#include "framework/resource.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/support/fakes.h"
#include "tests/ui/dialog_doubles.h"
#include "ui/qt/qt_dialog_view.h"

// A fresh folder under the temporary folder, removed with everything in it at the end.
struct RkTempFolder {
    RkTempFolder();
    ~RkTempFolder();
    RkTempFolder(const RkTempFolder&) = delete;
    RkTempFolder& operator=(const RkTempFolder&) = delete;
    std::filesystem::path path;
};

struct RkQtPlayerRig {
    explicit RkQtPlayerRig(RkDialogLayout layout, std::string_view commandLine = "");
    ~RkQtPlayerRig();
    RkQtPlayerRig(const RkQtPlayerRig&) = delete;
    RkQtPlayerRig& operator=(const RkQtPlayerRig&) = delete;

    // A factory-fresh player with the product's USB ids, kept in the rig's folder; not on the
    // bus yet. `tweak` may change its options first.
    std::shared_ptr<rksim::Player> MakePlayer(
        const std::function<void(rksim::CreateOptions&)>& tweak = {});
    // Shows the window and runs OnInitDialog; waits until the first search has ended.
    void Open();
    // Lets the window and the workers go on until `what` holds (bounded in real time).
    bool WaitFor(const std::function<bool()>& what, int realMs = 60000);

    CRkQtDialogView& View() { return session->View(); }
    CRkUpdaterDlg& Dlg() { return session->Dlg(); }
    template <class W>
    W* Get(int id) {
        return qobject_cast<W*>(View().Control(id));
    }
    QString Status();
    QString ControlText(int id);
    std::string StatusText(int statusId);
    std::string Text(int stringId);

    RkTempFolder folder;  // first made, last removed: the players keep their state in it
    std::filesystem::path dir;
    rk::CRkSimHost sim;
    CRkConfigInfo config;
    CRkCmdLineProcessor cmd;
    CRkResource resource;
    CRkRecordingLogger logger;
    CRkUpdater updater;
    CRkDataAreaFormatter formatter;
    CRkRecordingOwner owner;
    std::unique_ptr<CRkQtDialogSession> session;
    std::unique_ptr<rk::IRkHostToken> changes;  // the host's device changes, to the dialog
};

// Watches for modal windows while it lives: each one that opens is handed, once, to `handle`
// (on the UI thread, from inside the modal window's own loop).
class CRkModalWatcher {
public:
    explicit CRkModalWatcher(std::function<void(QWidget*)> handle);
    ~CRkModalWatcher();
    CRkModalWatcher(const CRkModalWatcher&) = delete;
    CRkModalWatcher& operator=(const CRkModalWatcher&) = delete;

private:
    std::function<void(QWidget*)> m_handle;
    QTimer m_timer;
    std::vector<QPointer<QWidget>> m_seen;
};

// A message box as the user saw it.
struct RkSeenBox {
    QString caption;
    QString text;
    int answer = 0;
};

// Answers every message box, a question with `questionAnswer` and any other box with OK, and
// records each.
class CRkBoxAnswerer {
public:
    explicit CRkBoxAnswerer(int questionAnswer);
    std::vector<RkSeenBox> boxes;

private:
    CRkModalWatcher m_watcher;
};
