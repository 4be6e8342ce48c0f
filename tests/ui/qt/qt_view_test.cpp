// The window against the dialog's logic: a whole run of the advanced layout with the user's
// clicks, the options' coupling, a question answered No in a real box, Esc during a run, calls
// from other threads, and the message box's measured layout.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>
#include <QTreeWidget>
#include <thread>

#include "tests/ui/qt/qt_rig.h"
#include "ui/qt/qt_blink_label.h"
#include "ui/qt/qt_info_dialogs.h"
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
        // The blink alternates between the two reds (real time, bounded wait).
        const QColor first = warning->palette().color(QPalette::WindowText);
        EXPECT_EQ(first, QColor(128, 0, 0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return warning->BlinkState() == 1; }, 5000));
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(255, 0, 0));

        CRkProgress& progress = *rig.engine.Progress();
        progress.SetTotalSteps(3);
        for (int id : {int{kStatusErasing}, kStatusWriteDriveBase + 1, kStatusFatAreaBase + 11}) {
            progress.SetStatus(id, 2);
            RkQtRig::Settle();
            shown.push_back(RkUtf8(rig.Status()));
        }
        // Esc while busy: the logic ignores it and the window stays.
        QTest::keyClick(rig.view.get(), Qt::Key_Escape);
        RkQtRig::Settle();
        escIgnored = rig.view->isVisible() && !rig.view->Ended();
        // The About box still opens, and without a loop of its own the run goes on.
        Click(rig.view->findChild<QPushButton*>(QStringLiteral("about")));
        auto* about = rig.view->findChild<QDialog*>(QStringLiteral("aboutBox"));
        aboutOpened = about != nullptr && about->isVisible();
        if (about != nullptr) {
            about->close();
        }
    };
    Click(start);
    RkQtRig::Settle();

    EXPECT_TRUE(busyState);
    EXPECT_TRUE(escIgnored);
    EXPECT_TRUE(aboutOpened);
    EXPECT_EQ(shown, (std::vector<std::string>{rig.StatusText(kStatusErasing),
                                               rig.StatusText(kStatusWriteDriveBase + 1),
                                               rig.StatusText(kStatusFatAreaBase + 11)}));
    EXPECT_EQ(rig.engine.Updates().size(), 1u);
    EXPECT_EQ(RkUtf8(rig.Status()), rig.StatusText(kStatusComplete));
    QProgressBar* task = rig.Get<QProgressBar>(C::kTaskBar);
    EXPECT_EQ(task->value(), task->maximum());
    EXPECT_FALSE(rig.Get<QLabel>(C::kWarning)->isVisible());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(rig.Get<QPushButton>(C::kClose)->isEnabled());

    // After the run Esc closes the dialog.
    QTest::keyClick(rig.view.get(), Qt::Key_Escape);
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
