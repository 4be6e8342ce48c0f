// A Qt window wired to the dialog's logic as the program assembles them (CRkQtDialogSession),
// with the scripted engine and the recording owner of the dialog tests, on a virtual clock; the
// QApplication runs offscreen unless told otherwise.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <memory>
#include <string>

#include "tests/ui/dialog_doubles.h"
#include "ui/qt/qt_dialog_view.h"

// The process's QApplication (offscreen when no platform is named).
QApplication& RkTestApplication();

struct RkQtRig {
    // `lang`: the user's language of the catalogue, which also gives the About texts.
    explicit RkQtRig(RkDialogLayout layout, std::string_view commandLine = "",
                     std::uint16_t lang = 0x0409);
    ~RkQtRig();
    // Shows the window, OnInitDialog, waits for the first search and lets the window catch up.
    CRkUpdaterDlg& Open();
    // Lets posted changes reach the widgets.
    static void Settle();

    template <class W>
    W* Get(int id) const {
        return qobject_cast<W*>(view->Control(id));
    }
    QString Status() const;
    std::string Text(int stringId);
    std::string StatusText(int statusId);

    rk::CRkSimClock clock;
    CRkConfigInfo config;
    CRkCmdLineProcessor cmd;
    CRkResource resource;
    CRkRecordingLogger logger;
    CRkScriptedEngine engine;
    CRkRecordingOwner owner;
    CRkRecordingDetails details;
    std::unique_ptr<CRkQtDialogSession> session;
    CRkQtDialogView* view = nullptr;  // the session's
    CRkUpdaterDlg* dlg = nullptr;     // the session's
};

// What a found player with NAND media shows in the advanced layout's panel: its captions from the
// details display in the rig's language, as the program has them, made-up values, and every row
// the panel may show.
void RkShowFoundPlayerPanel(RkQtRig& rig);

// Answers the next message box that opens (on the UI thread, from the event loop) by clicking
// the button with the given answer id; records the box's caption, text and buttons.
struct RkBoxAnswer {
    QString caption;
    QString text;
    QStringList buttons;  // object names of the visible buttons
    bool seen = false;
};
void RkAnswerNextBox(int answer, RkBoxAnswer* seen);
