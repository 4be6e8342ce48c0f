// Saves pictures of the window's layouts and dialogs as PNG files, to look at them the way a
// user sees them. Run it under a real X server with a folder outside the repository:
//   xvfb-run -a build/tests/ui/qt/rk_qt_screenshots /tmp/rk-shots
// With language ids after the folder (rk_qt_screenshots /tmp/rk-shots 0x0407 0x0411) it shoots
// the advanced layout and a message box with details in each of those languages instead.
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ui/qt/qt_rig.h"
#include "ui/qt/qt_blink_label.h"
#include "ui/qt/qt_info_dialogs.h"
#include "ui/qt/qt_message_box.h"

namespace {

QString g_folder;
int g_failures = 0;

void Save(QWidget& w, const char* name, bool fit = false) {
    if (fit) {
        w.adjustSize();
    }
    RkQtRig::Settle();
    const QString path = g_folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), w.width(), w.height());
}

void ShootLayout(RkDialogLayout layout, const char* name, bool midRun,
                 std::uint16_t lang = 0x0409) {
    RkQtRig rig(layout, "", lang);
    rig.Open();
    rig.view->SetText(RkDlgCtl::kCurrentVersion, "1.02");
    rig.view->SetText(RkDlgCtl::kUpgradeVersion, "1.05");
    if (layout == RkDialogLayout::kAdvanced) {
        RkShowFoundPlayerPanel(rig);
    }
    Save(*rig.view, name, true);
    if (midRun) {
        rig.engine.onUpdate = [&] {
            CRkProgress& p = *rig.engine.Progress();
            p.SetTotalSteps(6);
            p.SetStatus(kStatusWriteDriveBase + 1, 4);
            p.SetStatus(kStatusWriteDriveBase + 2, 4);
            std::string shot = std::string(name) + "-running";
            Save(*rig.view, shot.c_str());
        };
        rig.dlg->OnStart();
        std::string shot = std::string(name) + "-complete";
        Save(*rig.view, shot.c_str());
    }
}

// The advanced layout during a run and a message box with details, in the language `lang`:
// the player's longest error text with a sense code as its details.
void ShootLanguage(std::uint16_t lang) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%04x", static_cast<unsigned>(lang));
    const std::string advanced = std::string("advanced-") + suffix;
    ShootLayout(RkDialogLayout::kAdvanced, advanced.c_str(), true, lang);
    RkQtRig rig(RkDialogLayout::kMinimal, "", lang);
    std::string message;
    for (int id = 3223; id <= 3421; ++id) {
        if (const std::string text = rig.Text(id); text.size() > message.size()) {
            message = text;
        }
    }
    CRkQtMessageBox box(kMsgError, message, rig.Text(3208) + "0x03 0x11 0x00", &rig.resource);
    box.show();
    box.SetExpanded(true);
    Save(box, (std::string("message-box-details-") + suffix).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rk_qt_screenshots FOLDER [LANGUAGE_ID...]\n");
        return 2;
    }
    RkTestApplication();
    g_folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    if (argc > 2) {
        for (int i = 2; i < argc; ++i) {
            const unsigned long lang = std::strtoul(argv[i], nullptr, 16);
            if (lang == 0 || lang > 0xFFFF) {
                std::fprintf(stderr, "not a language id: %s\n", argv[i]);
                return 2;
            }
            ShootLanguage(static_cast<std::uint16_t>(lang));
        }
        return g_failures == 0 ? 0 : 1;
    }
    ShootLayout(RkDialogLayout::kAdvanced, "advanced", true);
    ShootLayout(RkDialogLayout::kStandard, "standard", true);
    ShootLayout(RkDialogLayout::kMinimal, "minimal", false);

    const RkVersionRow rows[] = {
        {"Boot loader", "1.02", "1.05", "< boot.sb >"},
        {"Player firmware", "1.02", "1.05", "/home/user/firmware/player.sb"},
        {"Host link", "1.00", "1.01", "/home/user/firmware/hostlink.sb"},
    };
    CRkQtVersionDialog versions(RkQtVersionTexts{}, rows);
    versions.show();
    Save(versions, "version-dialog");

    CRkQtAboutBox about({"About the Player Updater", "Player Updater",
                         "Updates the firmware of the portable player.", "Version: 1.785.7.009"});
    about.show();
    Save(about, "about");

    CRkQtMessageBox box(
        kMsgError,
        "The firmware update failed while writing the player firmware. Disconnect the player, "
        "connect it again and press Start to try once more.",
        "Operating system error 5: Input/output error\nScsi sense code: 0x03 0x11 0x00", nullptr);
    box.show();
    Save(box, "message-box");
    box.SetExpanded(true);
    Save(box, "message-box-details");

    CRkQtMessageBox question(kMsgOption,
                             "Formatting the data area will erase all files stored on the "
                             "media.  Continue?",
                             "", nullptr);
    question.show();
    Save(question, "question");
    return g_failures == 0 ? 0 : 1;
}
