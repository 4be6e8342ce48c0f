/*
 * Builds the dialog's window over test doubles and supplies steps that tests share: one
 * application for the process, answers to message boxes and a filled details panel. The
 * constructor makes the application first, then a session over the scripted engine, the recording
 * doubles and the virtual clock. Open shows the window, waits for the first search and delivers
 * posted events; Settle does the same delivery for later changes.
 */
#include "tests/ui/qt/qt_rig.h"

#include <QTimer>

#include "resources/string_tables.h"
#include "ui/presenter/details_display.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

QApplication& RkTestApplication() {
    // Qt picks its platform plugin when the application is constructed, so the variable must be
    // set before that. A platform already named, such as xcb, stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Made once and kept to the end of the process: a QApplication destroyed among the other
    // statics at exit would outlive parts of Qt it still uses.
    static CRkQtApplication* const app =
        std::make_unique<CRkQtApplication>("rk_qt_tests").release();
    (void)app;
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

RkQtRig::RkQtRig(RkDialogLayout layout, std::string_view commandLine, std::uint16_t lang)
    : cmd(commandLine, &config), resource(&config, RkBuiltInStringTables(), lang) {
    RkTestApplication();
    config.SetResource(&resource);
    RkAboutTexts about{Text(CRkConfigInfo::kIdAboutCaption), Text(CRkConfigInfo::kIdProductName),
                       Text(CRkConfigInfo::kIdAboutNotice), "1.0"};
    // The window and the dialog as the program assembles them, over the doubles.
    RkQtDialogRun run;
    run.dialog.layout = layout;
    run.dialog.dialog.engine = engine.Ports();
    run.dialog.dialog.owner = &owner;
    run.dialog.dialog.details = &details;
    run.dialog.dialog.config = &config;
    run.dialog.dialog.cmdLine = &cmd;
    run.dialog.dialog.resource = &resource;
    run.dialog.dialog.logger = &logger;
    run.dialog.dialog.clock = &clock;
    run.about = std::move(about);
    session = std::make_unique<CRkQtDialogSession>(run);
    // Both point into the session and are valid only while it lives.
    view = &session->View();
    dlg = &session->Dlg();
}

RkQtRig::~RkQtRig() {
    // The window and the dialog go first, while the doubles they were given still exist.
    session.reset();
}

CRkUpdaterDlg& RkQtRig::Open() {
    view->show();
    dlg->OnInitDialog();
    dlg->WaitForSearches();
    Settle();
    return *dlg;
}

void RkQtRig::Settle() {
    // The second pass picks up events that handlers of the first one posted. Neither pass waits
    // for new events, so a timer that is not yet due does not fire.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString RkQtRig::Status() const {
    return Get<QLineEdit>(RkDlgCtl::kStatus)->text();
}

std::string RkQtRig::Text(int stringId) {
    std::string text;
    resource.LoadText(stringId, &text, kTextDisplay);
    return text;
}

std::string RkQtRig::StatusText(int statusId) {
    std::string text;
    resource.GetProgressText(statusId, &text, kTextDisplay);
    return text;
}

// Returns at once, so call it before the action that opens the box. `seen` must stay alive until
// the box is answered, since the timer writes through it.
void RkAnswerNextBox(int answer, RkBoxAnswer* seen) {
    // Looks again until the box is up; the box's own loop runs the timer.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen] {
        auto* box = dynamic_cast<CRkQtMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        // The stop prevents another tick before the deletion; deleteLater keeps the timer, and the
        // running lambda its connection owns, alive until control is back in an event loop.
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->caption = box->windowTitle();
        seen->text = box->MessageLabel()->text();
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            if (!b->isHidden()) {
                seen->buttons << b->objectName();
            }
        }
        // `answer` must belong to a button of this box: 1 looks for the object name "1". Without a
        // match nothing is clicked, and the stopped timer does not try again.
        if (auto* b = box->findChild<QPushButton*>(QString::number(answer))) {
            b->click();
        }
    });
    timer->start();
}

void RkShowFoundPlayerPanel(RkQtRig& rig) {
    RkDetailsDisplayParts parts;
    parts.view = rig.view;
    parts.engine = rig.engine.Ports();
    parts.owner = &rig.owner;
    parts.config = &rig.config;
    parts.resource = &rig.resource;
    CRkDetailsDisplay details(rig.view->Layout(), parts);
    details.InitDetailsPanel();
    // Set after the panel's initialization, so these captions replace what it wrote to the same
    // controls. An entry with string id 0 has no text to load and its control is left alone.
    for (const RkPanelCaption& caption : RkNandPanelCaptions()) {
        if (caption.stringId != 0) {
            rig.view->SetText(caption.controlId, rig.Text(caption.stringId));
        }
    }
    CRkQtDialogView& v = *rig.view;
    const std::pair<int, const char*> values[] = {{1063, "1.785.7.009"},
                                                  {1064, "SDK 4.2"},
                                                  {1112, "5A20_0001"},
                                                  {1068, "9"},
                                                  {1065, "3780"},
                                                  {1067, "0xA2"},
                                                  {1092, "32(MB)"},
                                                  {1091, "8(MB)"},
                                                  {1123, "0A1B2C3D4E5F"},
                                                  {1073, "NAND"},
                                                  {1134, "2"},
                                                  {1120, "Samsung"},
                                                  {1129, "MLC<4>"},
                                                  {1075, "ec.d5.14b6"},
                                                  {1097, "4096(MB)"},
                                                  {1099, "4096"},
                                                  {1100, "/media/player"},
                                                  {1101, "3896(MB)"},
                                                  {1114, "3512.5(MB)"},
                                                  {1003, "FAT32"},
                                                  {1005, "512"},
                                                  {1006, "0x79C000"},
                                                  {RkDlgCtl::kModeValue, "Hostlink"},
                                                  {RkDlgCtl::kProtocolValue, "5.1"}};
    for (const auto& [id, text] : values) {
        v.SetText(id, text);
    }
    // None of these six controls gets a value above; they are made visible so that pictures and
    // fit checks of the window include them.
    for (int id : {1132, 1117, 1126, 1081, 1079, 1077}) {
        v.Show(id, true);
    }
}
