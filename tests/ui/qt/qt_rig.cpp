#include "tests/ui/qt/qt_rig.h"

#include <QTimer>

#include "resources/string_tables.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

QApplication& RkTestApplication() {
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
    RkQtAboutTexts about{Text(CRkConfigInfo::kIdAboutCaption), Text(CRkConfigInfo::kIdProductName),
                         Text(CRkConfigInfo::kIdAboutNotice), "1.0"};
    view = std::make_unique<CRkQtDialogView>(layout, &resource, std::move(about));
    RkDialogParts parts;
    parts.view = view.get();
    parts.engine = &engine;
    parts.owner = &owner;
    parts.details = &details;
    parts.config = &config;
    parts.cmdLine = &cmd;
    parts.resource = &resource;
    parts.logger = &logger;
    parts.clock = &clock;
    dlg = std::make_unique<CRkUpdaterDlg>(layout, parts);
    dlg->SetModal(true);
    CRkUpdaterDlg& d = *dlg;
    view->SetEvents({
        .start = [&d] { d.OnStart(); },
        .close = [&d] { d.OnClose(); },
        .cancel = [&d] { d.OnCancel(); },
        .formatDataArea = [&d] { d.OnFormatDataArea(); },
        .fullMediaErase = [&d] { d.OnFullMediaErase(); },
        .languageChanged = [&d] { d.OnLanguageChanged(); },
        .fileSystemChanged = [&d] { d.OnFileSystemChanged(); },
        .showDetails = [&d] { d.OnShowDetails(); },
        .downloadDetails = [&d] { d.OnDownloadDetails(); },
        .ended = {},
    });
}

RkQtRig::~RkQtRig() {
    dlg.reset();
    view.reset();
}

CRkUpdaterDlg& RkQtRig::Open() {
    view->show();
    dlg->OnInitDialog();
    dlg->WaitForSearches();
    Settle();
    return *dlg;
}

void RkQtRig::Settle() {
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

void RkAnswerNextBox(int answer, RkBoxAnswer* seen) {
    // Looks again until the box is up; the box's own loop runs the timer.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen] {
        auto* box = dynamic_cast<CRkQtMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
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
        if (auto* b = box->findChild<QPushButton*>(QString::number(answer))) {
            b->click();
        }
    });
    timer->start();
}
