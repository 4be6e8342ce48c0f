/*
 * Puts the dialog's window over the real updater and a simulated host, so that tests can drive it
 * with virtual players. The rig's constructor links configuration, resources and updater, hands
 * their addresses to the session and subscribes the dialog to device changes; the destructor takes
 * this apart from the subscription back. Tests call Open and then poll with WaitFor. A
 * timer-driven watcher passes modal windows to a handler, through which the box answerer records
 * and clicks message boxes.
 */
#include "tests/ui/qt/qt_player_rig.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "config/product_ids.h"
#include "firmware/resource_store.h"
#include "resources/string_tables.h"
#include "tests/ui/qt/qt_rig.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

namespace fs = std::filesystem;

RkTempFolder::RkTempFolder() {
    // Process id and count keep the names apart: process 4711 makes rkqt4711n0, then rkqt4711n1.
    static std::atomic<int> counter{0};
    // Digits only after the prefix: no word of the command line's keywords in the paths.
    path = fs::temp_directory_path() /
           ("rkqt" + std::to_string(::getpid()) + "n" + std::to_string(counter++));
    fs::create_directories(path);
}

RkTempFolder::~RkTempFolder() {
    std::error_code ec;
    // The error_code form keeps a file that cannot be removed from throwing out of the destructor.
    fs::remove_all(path, ec);
}

RkQtPlayerRig::RkQtPlayerRig(RkDialogLayout layout, std::string_view commandLine)
    : dir(folder.path),
      cmd(commandLine, &config),
      resource(&config, RkBuiltInStringTables(), 0x0409),
      updater(&config, &sim) {
    RkTestApplication();
    sim.SetHostOsClass(rk::HostOsClass::kOsLinux);
    sim.SetProgramDataFolder((dir / "data").string());
    config.SetResource(&resource);
    updater.SetResource(&resource);
    // Updater and resource refer to each other, so this link waits until both exist.
    resource.SetErrorRecord(&updater.GetErrorRecord());
    updater.SetLogger(&logger);
    updater.SetDataAreaFormatter(&formatter);

    // The window and the dialog as the program assembles them, over the real engine.
    RkQtDialogRun run;
    run.dialog.layout = layout;
    run.dialog.updater = &updater;
    run.dialog.host = &sim;
    run.dialog.dialog.owner = &owner;
    run.dialog.dialog.config = &config;
    run.dialog.dialog.cmdLine = &cmd;
    run.dialog.dialog.resource = &resource;
    run.dialog.dialog.logger = &logger;
    run.dialog.dialog.clock = &sim.Clock();
    run.dialog.dialog.records = &rk::ProgramResources();
    run.dialog.details = RkDetailsSetup{nullptr, dir.string()};
    run.about = RkAboutTexts{"&About", "Player", "Notice", "1.0"};
    session = std::make_unique<CRkQtDialogSession>(run);
    CRkUpdaterDlg& d = session->Dlg();
    // The callback keeps a reference into the session, so `changes` must be released before
    // `session`.
    changes = sim.Session().SubscribeDeviceChanges(
        [&d](const rk::RkDeviceChange&) { d.OnDeviceChange(); });
}

RkQtPlayerRig::~RkQtPlayerRig() {
    changes.reset();
    session.reset();
    updater.CloseDevice();
}

std::shared_ptr<rksim::Player> RkQtPlayerRig::MakePlayer(
    const std::function<void(rksim::CreateOptions&)>& tweak) {
    static std::atomic<int> counter{0};
    rksim::CreateOptions options;
    options.settings.vendorId = rk::product::kUsbVendorId;
    options.settings.productId = rk::product::kUsbProductId;
    if (tweak) {
        tweak(options);
    }
    std::string why;
    auto made = rksim::Player::Create((dir / ("player" + std::to_string(counter++))).string(),
                                      options, why);
    // EXPECT_TRUE notes the failure but does not end the function, so the caller then gets an
    // empty pointer.
    EXPECT_TRUE(made) << why;
    return std::shared_ptr<rksim::Player>(std::move(made));
}

void RkQtPlayerRig::Open() {
    View().show();
    Dlg().OnInitDialog();
    Dlg().WaitForSearches();
    RkQtRig::Settle();
}

bool RkQtPlayerRig::WaitFor(const std::function<bool()>& what, int realMs) {
    return QTest::qWaitFor(
        [&] {
            // Posted changes are delivered first, so that `what` judges the widgets as they now
            // stand.
            RkQtRig::Settle();
            return what();
        },
        realMs);
}

QString RkQtPlayerRig::Status() {
    return ControlText(RkDlgCtl::kStatus);
}

// Gives an empty string also when the control is missing or is no line edit.
QString RkQtPlayerRig::ControlText(int id) {
    auto* edit = Get<QLineEdit>(id);
    return edit != nullptr ? edit->text() : QString();
}

std::string RkQtPlayerRig::StatusText(int statusId) {
    std::string text;
    resource.GetProgressText(statusId, &text, kTextDisplay);
    return text;
}

std::string RkQtPlayerRig::Text(int stringId) {
    std::string text;
    resource.LoadText(stringId, &text, kTextDisplay);
    return text;
}

// ---- modal windows ----------------------------------------------------------------------------

CRkModalWatcher::CRkModalWatcher(std::function<void(QWidget*)> handle)
    : m_handle(std::move(handle)) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        for (const QPointer<QWidget>& seen : m_seen) {
            if (seen == modal) {
                return;
            }
        }
        // Noted before the handler runs, which may destroy the window; the QPointer then turns
        // null and cannot match a later window at the same address.
        m_seen.emplace_back(modal);
        m_handle(modal);
    });
    m_timer.start();
}

CRkModalWatcher::~CRkModalWatcher() {
    m_timer.stop();
}

CRkBoxAnswerer::CRkBoxAnswerer(int questionAnswer)
    : m_watcher([this, questionAnswer](QWidget* w) {
          auto* box = dynamic_cast<CRkQtMessageBox*>(w);
          if (box == nullptr) {
              return;
          }
          RkSeenBox seen;
          seen.caption = box->windowTitle();
          seen.text = box->MessageLabel()->text();
          auto* yes = box->findChild<QPushButton*>(QString::number(kAnswerYes));
          // A Yes button that is not hidden marks a question; any other box gets OK.
          seen.answer = yes != nullptr && !yes->isHidden() ? questionAnswer : kAnswerOk;
          boxes.push_back(seen);
          // A button's object name is its answer id in decimal. If none matches, the box stays
          // open, as the watcher hands it over only once.
          if (auto* b = box->findChild<QPushButton*>(QString::number(seen.answer))) {
              b->click();
          }
      }) {}
