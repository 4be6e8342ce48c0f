// The window against the dialog's logic: a whole run of the advanced layout with the user's
// clicks, the options' coupling, a question answered No in a real box, Esc during a run, calls
// from other threads, and the message box's measured layout. Then the window as the program
// wires it, against the real engine and virtual players: a whole update, a question answered No,
// a player plugged in while the window waits, the version dialog and the file-system list.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <thread>

#include "sim/sim_ids.h"
#include "tests/ui/qt/qt_player_rig.h"
#include "tests/ui/qt/qt_rig.h"
#include "ui/qt/qt_blink_label.h"
#include "ui/qt/qt_info_dialogs.h"
#include "ui/qt/qt_language_name.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

namespace {

using C = RkDlgCtl;

void Click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    // Near the left edge: a check box takes clicks on its box and its text only.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

TEST(QtWindow, AdvancedLayoutRunsAnUpdateFromReadyToComplete) {
    RkQtRig rig(RkDialogLayout::kAdvanced);
    rig.Open();
    EXPECT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusReady));
    QPushButton* start = rig.Get<QPushButton>(C::kStart);
    ASSERT_TRUE(start->isEnabled());
    EXPECT_FALSE(rig.Get<QLabel>(C::kWarning)->isVisible());

    std::vector<std::string> shown;  // the status texts the user saw during the run
    bool busyState = false;
    bool escIgnored = false;
    bool aboutOpened = false;
    rig.engine.onUpdate = [&] {
        RkQtRig::Settle();
        busyState = !start->isEnabled() && !rig.Get<QPushButton>(C::kClose)->isEnabled() &&
                    !rig.Get<QCheckBox>(C::kFormat)->isEnabled() &&
                    !rig.Get<QComboBox>(C::kFileSystem)->isEnabled();
        auto* warning = static_cast<CRkBlinkLabel*>(rig.view->Control(C::kWarning));
        EXPECT_TRUE(warning->isVisible());
        EXPECT_TRUE(warning->Blinking());
        // The blink alternates between the two reds (real time, bounded waits: under load the
        // first change may already have come).
        EXPECT_TRUE(QTest::qWaitFor([&] { return warning->BlinkState() == 0; }, 5000));
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(128, 0, 0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return warning->BlinkState() == 1; }, 5000));
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(255, 0, 0));

        CRkProgress& progress = *rig.engine.Progress();
        progress.SetTotalSteps(3);
        QProgressBar* task = rig.Get<QProgressBar>(C::kTaskBar);
        int last = task->value();
        // More steps than the plan announced: the bar grows and never starts over or fills.
        for (int id : {int{kStatusErasing}, kStatusWriteDriveBase + 1, kStatusFatAreaBase + 11,
                       int{kStatusErasing}, int{kStatusErasing}}) {
            progress.SetStatus(id, 2);
            RkQtRig::Settle();
            shown.push_back(RkUtf8(rig.Status()));
            EXPECT_GE(task->value(), last);
            EXPECT_LT(task->value(), task->maximum());
            last = task->value();
        }
        EXPECT_GT(last, task->minimum());
        // Esc while busy: the logic ignores it and the window stays.
        QTest::keyClick(rig.view, Qt::Key_Escape);
        RkQtRig::Settle();
        escIgnored = rig.view->isVisible() && !rig.view->Ended();
        // The About box still opens, and without a loop of its own the run goes on.
        Click(rig.view->findChild<QAbstractButton*>(QStringLiteral("about")));
        auto* about = rig.view->findChild<QDialog*>(QStringLiteral("aboutBox"));
        aboutOpened = about != nullptr && about->isVisible();
        if (about != nullptr) {
            about->close();
        }
    };
    // Return presses Start, the window's default button, once the player is Ready.
    rig.view->activateWindow();
    QTest::keyClick(rig.view, Qt::Key_Return);
    RkQtRig::Settle();

    EXPECT_TRUE(busyState);
    EXPECT_TRUE(escIgnored);
    EXPECT_TRUE(aboutOpened);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         rig.StatusText(kStatusErasing), rig.StatusText(kStatusWriteDriveBase + 1),
                         rig.StatusText(kStatusFatAreaBase + 11), rig.StatusText(kStatusErasing),
                         rig.StatusText(kStatusErasing)}));
    EXPECT_EQ(rig.engine.Updates().size(), 1u);
    EXPECT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusComplete));
    QProgressBar* task = rig.Get<QProgressBar>(C::kTaskBar);
    EXPECT_EQ(task->value(), task->maximum());
    EXPECT_FALSE(rig.Get<QLabel>(C::kWarning)->isVisible());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(rig.Get<QPushButton>(C::kClose)->isEnabled());

    // After the run Esc closes the dialog.
    QTest::keyClick(rig.view, Qt::Key_Escape);
    RkQtRig::Settle();
    EXPECT_EQ(rig.view->Ended(), RkDialogEnd::kCancel);
    EXPECT_FALSE(rig.view->isVisible());
}

TEST(QtWindow, FullMediaEraseAndFormatAreCoupledThroughClicks) {
    RkQtRig rig(RkDialogLayout::kAdvanced);
    rig.Open();
    QCheckBox* format = rig.Get<QCheckBox>(C::kFormat);
    QCheckBox* erase = rig.Get<QCheckBox>(C::kFullErase);
    QComboBox* fs = rig.Get<QComboBox>(C::kFileSystem);
    ASSERT_TRUE(format->isEnabled() && erase->isEnabled());
    ASSERT_FALSE(format->isChecked());

    Click(erase);
    RkQtRig::Settle();
    EXPECT_TRUE(erase->isChecked());
    EXPECT_TRUE(format->isChecked());
    EXPECT_TRUE(fs->isEnabled());

    Click(format);  // clearing Format clears the erase and locks the list
    RkQtRig::Settle();
    EXPECT_FALSE(format->isChecked());
    EXPECT_FALSE(erase->isChecked());
    EXPECT_FALSE(fs->isEnabled());
    EXPECT_TRUE(rig.view->Control(C::kDownloadDetails)->isHidden());
}

TEST(QtWindow, FormatQuestionAnsweredNoInTheBoxClearsTheBox) {
    RkQtRig rig(RkDialogLayout::kStandard);
    rig.Open();
    QCheckBox* format = rig.Get<QCheckBox>(C::kFormat);
    RkBoxAnswer box;
    RkAnswerNextBox(kAnswerNo, &box);
    Click(format);
    RkQtRig::Settle();
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(RkUtf8(box.text).substr(0, 20), rig.Text(RkDlgText::kAskFormatChecked).substr(0, 20));
    EXPECT_EQ(RkUtf8(box.caption), rig.Text(4020));
    box.buttons.sort();
    EXPECT_EQ(box.buttons, (QStringList{"6", "7"}));  // Yes and No, no OK
    EXPECT_FALSE(format->isChecked());
    EXPECT_FALSE(rig.view->IsChecked(C::kFormat));
}

TEST(QtWindow, AsADesktopUserSeesIt) {
    RkQtRig rig(RkDialogLayout::kStandard);
    // The product's icon and the desktop entry's name, not the style's disk.
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("rkupdater"));
    const QImage icon = rig.view->windowIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(22, 30), QColor(0xd8, 0xee, 0xfc));  // the player's screen
    EXPECT_EQ(icon.pixelColor(32, 18), QColor(0x1f, 0x7a, 0x3a));  // the arrow onto it
    EXPECT_FALSE(QApplication::windowIcon().isNull());

    // Before the player is Ready, Return starts nothing.
    rig.engine.idleMode = RkDeviceMode::kModeNone;
    rig.engine.idleResult = RKERR_DEVICE_NOT_FOUND;
    rig.Open();
    ASSERT_FALSE(rig.Get<QPushButton>(C::kStart)->isEnabled());
    rig.view->activateWindow();
    QTest::keyClick(rig.view, Qt::Key_Return);
    RkQtRig::Settle();
    EXPECT_TRUE(rig.engine.Updates().empty());

    // The About button takes no more of the row than Start does.
    auto* about = rig.view->findChild<QAbstractButton*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_LE(about->width(), rig.Get<QPushButton>(C::kStart)->width());
    EXPECT_FALSE(about->toolTip().isEmpty());

    // A second start brings a minimised window back.
    rig.view->showMinimized();
    RkQtRig::Settle();
    rig.view->Restore();
    RkQtRig::Settle();
    EXPECT_FALSE(rig.view->isMinimized());
    EXPECT_TRUE(rig.view->isVisible());

    // A run's start and end reach the desktop session; without a bus (as here) nothing fails.
    rig.view->RunStarted();
    rig.view->RunFinished(true, "Complete");
    RkQtRig::Settle();
}

TEST(QtWindow, LongPanelValuesAreCutWithTheWholeValueAsTooltip) {
    RkQtRig rig(RkDialogLayout::kAdvanced);
    rig.Open();
    const std::string sdk(200, 'S');
    rig.view->SetText(1064, sdk);
    RkQtRig::Settle();
    rig.view->grab();  // paints: the tooltip follows what is shown
    auto* value = rig.Get<QLabel>(1064);
    ASSERT_NE(value, nullptr);
    EXPECT_LT(value->width(), value->fontMetrics().horizontalAdvance(QString::fromStdString(sdk)));
    EXPECT_EQ(value->toolTip(), QString::fromStdString(sdk));
    rig.view->SetText(1064, "SDK 4.2");
    RkQtRig::Settle();
    rig.view->grab();
    EXPECT_TRUE(value->toolTip().isEmpty());
}

TEST(QtWindow, CallsFromOtherThreadsArriveInOrder) {
    RkQtRig rig(RkDialogLayout::kMinimal);
    rig.Open();
    std::thread worker([&] {
        rig.view->SetBarRange(C::kActivityBar, 0, 10);
        for (int i = 0; i < 23; ++i) {
            rig.view->StepBar(C::kActivityBar);  // wraps at the upper end: 23 steps end at 1
            rig.view->SetText(C::kStatus, std::to_string(i));
        }
        rig.view->Enable(C::kStart, true);
    });
    worker.join();
    EXPECT_TRUE(rig.view->IsEnabled(C::kStart));  // the record answers at once
    RkQtRig::Settle();
    EXPECT_EQ(rig.Status(), QStringLiteral("22"));
    EXPECT_EQ(rig.Get<QProgressBar>(C::kActivityBar)->value(), 1);
    EXPECT_TRUE(rig.Get<QPushButton>(C::kStart)->isEnabled());
    EXPECT_EQ(rig.view->Control(C::kTaskBar), nullptr);  // not in the minimal layout
}

// ---- the message box
// ------------------------------------------------------------------------------

// A text that the box's font measures wider than `width` pixels, in words.
std::string WideText(const QFont& font, int width) {
    const QFontMetrics m(font);
    std::string text;
    while (m.horizontalAdvance(RkQt(text)) <= width) {
        text += "update ";
    }
    text.pop_back();
    return text;
}

TEST(QtMessageBox, LongLineWrapsToTheMeasuredWidthBesideTheIcon) {
    RkTestApplication();
    const std::string line = WideText(QApplication::font(), 918);
    CRkQtMessageBox box(kMsgError, line, "", nullptr, nullptr, 1024);
    const int lineHeight = QFontMetrics(box.font()).height();
    // 1024 / 5 * 3 = 612, less the 32-pixel icon and the 45-pixel margin.
    EXPECT_EQ(box.MessageLabel()->width(), 535);
    EXPECT_GE(box.MessageLabel()->height(), 2 * lineHeight);
    EXPECT_EQ(box.MessageLabel()->x(), 15 + CRkQtMessageBox::kIconSize + 15);
    // Every row fits the label: nothing is cut off at the right.
    const QFontMetrics m(box.MessageLabel()->font());
    for (const QString& row : box.MessageLabel()->text().split(QLatin1Char('\n'))) {
        EXPECT_LE(m.horizontalAdvance(row), 535) << RkUtf8(row);
    }
    EXPECT_EQ(box.MessageLabel()->height(),
              box.MessageLabel()->text().count(QLatin1Char('\n')) * lineHeight + lineHeight);
}

TEST(QtMessageBox, DetailsOpenBelowTheSeparatorAndCloseAgain) {
    RkTestApplication();
    CRkQtMessageBox box(kMsgOption, "Continue?", "line one\nline two\tand a tab", nullptr, nullptr,
                        1024);
    box.show();
    const RkMessageBoxLayout& l = box.Layout();
    EXPECT_EQ(box.height(), l.collapsedHeight);
    EXPECT_FALSE(box.DetailsLabel()->isVisible());
    EXPECT_EQ(box.findChild<QPushButton*>("1"), nullptr);  // a question has no OK

    Click(box.findChild<QPushButton*>("1009"));
    EXPECT_TRUE(box.Expanded());
    EXPECT_EQ(box.height(), box.DetailsLabel()->geometry().bottom() + 1 + 15);
    EXPECT_TRUE(box.DetailsLabel()->isVisible());
    EXPECT_TRUE(box.findChild<QPushButton*>("1009")->isHidden());

    Click(box.findChild<QPushButton*>("1008"));
    EXPECT_EQ(box.height(), l.collapsedHeight);

    Click(box.findChild<QPushButton*>("7"));
    EXPECT_EQ(box.Answer(), kAnswerNo);
}

TEST(QtMessageBox, EscAnswersOk) {
    RkTestApplication();
    CRkQtMessageBox box(kMsgWarning, "Careful", "why", nullptr, nullptr, 1024);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_EQ(box.Answer(), kAnswerOk);
    EXPECT_FALSE(box.isVisible());
}

}  // namespace

namespace {

TEST(QtVersionDialog, ListsEveryComponentWithColumnsThatFitTheList) {
    RkTestApplication();
    const RkVersionRow rows[] = {{"Boot", "1.02", "1.05", "< boot.sb >"},
                                 {"Player", "0.00", "1.05", "/fw/player.sb"}};
    CRkQtVersionDialog dialog(RkQtVersionTexts{}, rows);
    dialog.show();
    QTreeWidget* current = dialog.CurrentList();
    QTreeWidget* upgrade = dialog.UpgradeList();
    ASSERT_EQ(current->topLevelItemCount(), 2);
    ASSERT_EQ(upgrade->topLevelItemCount(), 2);
    EXPECT_EQ(current->topLevelItem(1)->text(1), QStringLiteral("0.00"));
    EXPECT_EQ(upgrade->topLevelItem(0)->text(2), QStringLiteral("< boot.sb >"));
    // Every column is visible and together they fit the list: no column hides behind the edge.
    for (QTreeWidget* list : {current, upgrade}) {
        int total = 0;
        for (int c = 0; c < list->columnCount(); ++c) {
            EXPECT_GT(list->columnWidth(c), 20) << c;
            total += list->columnWidth(c);
        }
        EXPECT_LE(total, list->viewport()->width());
    }
}

}  // namespace

namespace {

// The details display addresses the panel by the ids of the dialog's text tables: each must be
// a control of the advanced layout, or the panel would silently stay empty.
TEST(QtWindow, AdvancedLayoutHasEveryControlOfTheDetailsPanel) {
    RkTestApplication();
    CRkQtDialogView view(RkDialogLayout::kAdvanced, nullptr, {});
    std::vector<int> ids;
    for (const RkPanelCaption& c : RkDetailsPanelCaptions()) {
        ids.push_back(c.controlId);
    }
    for (const RkPanelCaption& c : RkNandPanelCaptions()) {
        ids.push_back(c.controlId);
    }
    for (const RkPanelValue& v : RkDetailsPanelValues()) {
        ids.push_back(v.valueId);
        ids.push_back(v.captionId);
    }
    ASSERT_GT(ids.size(), 40u);
    for (int id : ids) {
        QWidget* w = view.Control(id);
        ASSERT_NE(w, nullptr) << id;
        EXPECT_EQ(w->objectName(), QString::number(id));
    }
    CRkQtDialogView standard(RkDialogLayout::kStandard, nullptr, {});
    EXPECT_EQ(standard.Control(1063), nullptr);  // no panel outside the advanced layout
}

}  // namespace

// ---- the window as the program wires it, against a virtual player ------------------------------

namespace {

// The status texts the window showed, each with the host time it appeared at.
struct RkStatusLog {
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    bool Saw(const std::string& text) const {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& s) { return s.first == text; });
    }
};

void RecordStatus(RkQtPlayerRig& rig, RkStatusLog* log) {
    QObject::connect(rig.Get<QLineEdit>(C::kStatus), &QLineEdit::textChanged,
                     [&rig, log](const QString& text) {
                         log->seen.emplace_back(RkUtf8(text), rig.sim.Clock().NowMs());
                     });
}

TEST(QtPlayerWindow, AdvancedLayoutUpdatesAVirtualPlayerFromReadyToComplete) {
    RkQtPlayerRig rig(RkDialogLayout::kAdvanced);
    auto player = rig.MakePlayer();
    ASSERT_TRUE(player);
    rig.sim.Connect(player);
    rig.Open();
    ASSERT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusReady));
    // The details display writes to the window: the player's and the bound images' versions,
    // the chip id in the panel.
    EXPECT_EQ(rig.ControlText(C::kCurrentVersion), QStringLiteral("1.00"));
    EXPECT_EQ(rig.ControlText(C::kUpgradeVersion), QStringLiteral("2.04"));
    EXPECT_EQ(rig.Get<QLabel>(1065)->text(), QString::asprintf("%04X", rksim::ids::kChipId));

    RkStatusLog statuses;
    RecordStatus(rig, &statuses);
    CRkBoxAnswerer answers(kAnswerYes);
    Click(rig.Get<QPushButton>(C::kStart));
    RkQtRig::Settle();

    ASSERT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusComplete))
        << testing::PrintToString(rig.owner.Reports());
    EXPECT_TRUE(rig.owner.Reports().empty());
    // The engine's task texts reached the window on the way.
    EXPECT_TRUE(statuses.Saw(rig.StatusText(kStatusErasing)));
    EXPECT_TRUE(std::any_of(statuses.seen.begin(), statuses.seen.end(), [&](const auto& s) {
        return s.first.rfind(rig.StatusText(kStatusFatAreaBase + 11), 0) == 0;
    }));
    QProgressBar* task = rig.Get<QProgressBar>(C::kTaskBar);
    EXPECT_EQ(task->value(), task->maximum());
    EXPECT_FALSE(rig.Get<QLabel>(C::kWarning)->isVisible());
    // The fresh player's media must be allocated anew, which erases it: the window asked to
    // format the data area too, and Yes ticked the Format box.
    ASSERT_FALSE(answers.boxes.empty());
    EXPECT_EQ(RkUtf8(answers.boxes[0].text).substr(0, 30),
              rig.Text(RkDlgText::kAskEraseNeedsFormat).substr(0, 30));
    EXPECT_TRUE(rig.Get<QCheckBox>(C::kFormat)->isChecked());
    // Finished: Start stays disabled, Close is enabled.
    EXPECT_FALSE(rig.Get<QPushButton>(C::kStart)->isEnabled());
    EXPECT_TRUE(rig.Get<QPushButton>(C::kClose)->isEnabled());
    // The player holds the bound images in its three application drives.
    int written = 0;
    for (const rksim::Drive& drive : player->Drives()) {
        if (drive.tag == 0x50 || drive.tag == 0x60 || drive.tag == 0x70) {
            EXPECT_EQ(drive.componentVersion, (rksim::Version{2, 4, 117})) << int{drive.tag};
            ++written;
        }
    }
    EXPECT_EQ(written, 3);
}

// No to the question whether the data area may be formatted: the run stops before anything
// reaches the player, and (nothing having changed the player's form) the window ends "Complete"
// without a chip reset.
TEST(QtPlayerWindow, FormatQuestionAnsweredNoLeavesThePlayerAsItWas) {
    RkQtPlayerRig rig(RkDialogLayout::kAdvanced);
    auto player = rig.MakePlayer();
    ASSERT_TRUE(player);
    rig.sim.Connect(player);
    rig.Open();
    ASSERT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusReady));
    const std::vector<rksim::Drive> before = player->Drives();

    CRkBoxAnswerer answers(kAnswerNo);
    Click(rig.Get<QPushButton>(C::kStart));
    RkQtRig::Settle();

    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(RkUtf8(answers.boxes[0].text).substr(0, 30),
              rig.Text(RkDlgText::kAskEraseNeedsFormat).substr(0, 30));
    EXPECT_EQ(answers.boxes[0].answer, kAnswerNo);
    EXPECT_EQ(RkUtf8(answers.boxes[0].caption), rig.Text(4020));
    EXPECT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusComplete));
    EXPECT_FALSE(rig.Get<QCheckBox>(C::kFormat)->isChecked());
    EXPECT_FALSE(rig.Get<QCheckBox>(C::kFullErase)->isChecked());
    const std::vector<std::string> lines = rig.logger.Lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("ChipReset") != std::string::npos || l.find("Erasing") != std::string::npos;
    }));
    const std::vector<rksim::Drive> after = player->Drives();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].componentVersion, before[i].componentVersion) << int{after[i].tag};
        EXPECT_EQ(after[i].writtenRun, before[i].writtenRun) << int{after[i].tag};
    }
    EXPECT_EQ(rig.owner.ExitCode(), RKERR_SUCCESS);
}

TEST(QtPlayerWindow, PlayerPluggedInWhileTheWindowWaitsIsFoundThreeSecondsLater) {
    RkQtPlayerRig rig(RkDialogLayout::kAdvanced);
    auto player = rig.MakePlayer();
    ASSERT_TRUE(player);
    rig.Open();
    ASSERT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusConnectDevice));
    EXPECT_FALSE(rig.Get<QPushButton>(C::kStart)->isEnabled());
    // Without a player: no current version, the bound images' upgrade version.
    EXPECT_EQ(rig.ControlText(C::kCurrentVersion), QString());
    EXPECT_EQ(rig.ControlText(C::kUpgradeVersion), QStringLiteral("2.04"));

    RkStatusLog statuses;
    RecordStatus(rig, &statuses);
    const std::uint64_t plugged = rig.sim.Clock().NowMs();
    rig.sim.Connect(player);
    ASSERT_TRUE(rig.WaitFor([&] {
        return RkUtf8(rig.Status()) == rig.StatusText(kStatusReady) &&
               rig.Get<QPushButton>(C::kStart)->isEnabled();
    })) << RkUtf8(rig.Status());

    // One search, started once the volumes had their 3 s to mount.
    const std::string searching = rig.StatusText(kStatusSearching);
    const auto searches = std::count_if(statuses.seen.begin(), statuses.seen.end(),
                                        [&](const auto& s) { return s.first == searching; });
    EXPECT_EQ(searches, 1);
    for (const auto& [text, at] : statuses.seen) {
        if (text == searching) {
            EXPECT_GE(at, plugged + CRkUpdaterDlg::kDeviceChangeDelayMs);
        }
    }
    EXPECT_EQ(rig.ControlText(C::kCurrentVersion), QStringLiteral("1.00"));
    EXPECT_EQ(rig.Get<QLabel>(1065)->text(), QString::asprintf("%04X", rksim::ids::kChipId));
    EXPECT_TRUE(rig.Get<QCheckBox>(C::kFormat)->isEnabled());
}

TEST(QtPlayerWindow, ShowDetailsOpensTheVersionDialogOverTheWindow) {
    RkQtPlayerRig rig(RkDialogLayout::kAdvanced);
    auto player = rig.MakePlayer();
    ASSERT_TRUE(player);
    rig.sim.Connect(player);
    rig.Open();
    ASSERT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusReady));

    struct Seen {
        QString caption;
        QWidget* parent = nullptr;
        std::vector<QStringList> current, upgrade;
    } seen;
    bool opened = false;
    CRkModalWatcher watcher([&](QWidget* w) {
        auto* dialog = dynamic_cast<CRkQtVersionDialog*>(w);
        if (dialog == nullptr) {
            return;
        }
        opened = true;
        seen.caption = dialog->windowTitle();
        seen.parent = dialog->parentWidget();
        const auto rows = [](QTreeWidget* list) {
            std::vector<QStringList> out;
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QStringList row;
                for (int c = 0; c < list->columnCount(); ++c) {
                    row << list->topLevelItem(i)->text(c);
                }
                out.push_back(row);
            }
            return out;
        };
        seen.current = rows(dialog->CurrentList());
        seen.upgrade = rows(dialog->UpgradeList());
        dialog->accept();
    });
    // This product hides the button for good; its handler is what the button would call.
    EXPECT_TRUE(rig.View().Control(C::kShowDetails)->isHidden());
    rig.Dlg().OnShowDetails();

    ASSERT_TRUE(opened);
    EXPECT_EQ(seen.parent, &rig.View());
    EXPECT_EQ(RkUtf8(seen.caption), rig.Text(kIdVersionDialogCaption));
    ASSERT_EQ(seen.current.size(), 3u);
    ASSERT_EQ(seen.upgrade.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen.current[i][0], seen.upgrade[i][0]);  // the same component
        EXPECT_FALSE(seen.current[i][0].isEmpty());
        EXPECT_EQ(seen.upgrade[i][1], QStringLiteral("2.04")) << i;
        // Bound into the program: the file name alone, in angle brackets.
        EXPECT_TRUE(seen.upgrade[i][2].startsWith(QStringLiteral("< ")) &&
                    seen.upgrade[i][2].endsWith(QStringLiteral(" >")))
            << RkUtf8(seen.upgrade[i][2]);
    }
    EXPECT_TRUE(rig.owner.Reports().empty());
}

}  // namespace

namespace {

// The file-system list follows the data area the search found: a small area offers FAT, one of
// 256 MB or more FAT32 too; a configured FAT32 that the area cannot take falls back to FAT. (An
// area with more than 2 GiB free, which offers FAT32 alone, is larger than the virtual player's
// factory volume can be made.)
struct FileSystemCase {
    const char* name;
    std::uint64_t capacityBytes;
    bool fat32Volume;
    std::uint8_t configured;
    QStringList entries;
    QString selected;
    std::uint8_t configuredAfter;
};

void PrintTo(const FileSystemCase& c, std::ostream* os) {
    *os << c.name;
}

class QtPlayerFileSystems : public ::testing::TestWithParam<FileSystemCase> {};

TEST_P(QtPlayerFileSystems, ListFollowsTheDataAreaSize) {
    const FileSystemCase& c = GetParam();
    RkQtPlayerRig rig(RkDialogLayout::kAdvanced);
    rig.config.SetFileSystem(c.configured);
    auto player = rig.MakePlayer([&](rksim::CreateOptions& o) {
        o.settings.capacityBytes = c.capacityBytes;
        o.fat32 = c.fat32Volume;
    });
    ASSERT_TRUE(player);
    rig.sim.Connect(player);
    rig.Open();
    ASSERT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusReady));
    QComboBox* list = rig.Get<QComboBox>(C::kFileSystem);
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list->currentText(), c.selected);
    EXPECT_EQ(rig.config.GetFileSystem(), c.configuredAfter);
    // What the window shows is what the logic reads back.
    EXPECT_EQ(rig.View().GetSelectedData(C::kFileSystem), list->currentData().toInt());
}

INSTANTIATE_TEST_SUITE_P(
    DataArea, QtPlayerFileSystems,
    ::testing::Values(
        FileSystemCase{
            "Small", 64ULL << 20, false, kFsDefault, {"Default", "FAT"}, "Default", kFsDefault},
        FileSystemCase{"SmallWithFat32Configured",
                       64ULL << 20,
                       false,
                       kFsFat32,
                       {"Default", "FAT"},
                       "FAT",
                       kFsFat},
        FileSystemCase{"Large",
                       320ULL << 20,
                       true,
                       kFsDefault,
                       {"Default", "FAT", "FAT32"},
                       "Default",
                       kFsDefault}),
    [](const ::testing::TestParamInfo<FileSystemCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

TEST(QtLanguageList, EachLanguageInItsOwnWords) {
    RkTestApplication();
    struct Case {
        std::uint16_t id;
        const char* name;
    };
    for (const Case c :
         {Case{0x0407, "Deutsch"}, Case{0x0C07, "Deutsch"}, Case{0x040C, "français"},
          Case{0x0411, "日本語"}, Case{0x0412, "한국어"}, Case{0x0409, "American English"},
          Case{0x007F, "Invariant Language"}, Case{0x0436, "Language 0x0436"}}) {
        EXPECT_EQ(RkQtNativeLanguageName(c.id), c.name) << c.id;
    }
    const std::string simplified = RkQtNativeLanguageName(0x0804);
    const std::string traditional = RkQtNativeLanguageName(0x0404);
    EXPECT_EQ(simplified, "简体中文");
    EXPECT_EQ(traditional, "繁體中文");
}

}  // namespace
