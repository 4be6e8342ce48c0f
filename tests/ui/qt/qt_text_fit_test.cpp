// Every text of the window fits its control in every language: the three layouts and the message
// box are built per language with their own font (offscreen), filled as a found player and a run
// fill them, and each control's text is measured against the room the control gives it (its
// width less frame, margins and check indicator). A text whose glyphs no installed font has
// (shown as boxes) fails as well, so a machine without the Chinese, Japanese and Korean font
// cannot pass by measuring boxes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTextLayout>
#include <string>
#include <vector>

#include "tests/ui/qt/qt_rig.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

namespace {

struct Language {
    std::uint16_t id;
    const char* name;
};

constexpr Language kLanguages[] = {
    {0x0409, "English"},
    {0x0407, "German"},
    {0x040C, "French"},
    {0x040A, "Spanish"},
    {0x0410, "Italian"},
    {0x0411, "Japanese"},
    {0x0412, "Korean"},
    {0x0804, "Chinese (Simplified)"},
    {0x0404, "Chinese (Traditional)"},
};

// The text as the control draws it: the accelerator's '&' gone, "&&" one '&'.
QString Shown(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// The characters of `line` that the font and its fallbacks have no glyph for.
QString MissingGlyphs(const QFont& font, const QString& line) {
    QTextLayout layout(line, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            missing += glyph == 0 ? 1 : 0;
        }
    }
    return missing == 0 ? QString() : line;
}

// Measures every visible text control of a window and collects what does not fit.
class CRkFitCheck {
public:
    explicit CRkFitCheck(std::string where) : m_where(std::move(where)) {}

    void Window(QWidget& window) {
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (w->isVisibleTo(&window) || w->objectName() == QString::number(RkDlgCtl::kWarning)) {
                Control(*w);
            }
        }
    }

    // One control with the text it shows now.
    void Control(QWidget& w) {
        QStyle* style = w.style();
        if (auto* label = qobject_cast<QLabel*>(&w)) {
            Fit(w, label->text(), label->contentsRect().width() - 2 * label->margin());
        } else if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
            Fit(w, edit->text(), EditRoom(*edit));
        } else if (auto* check = qobject_cast<QCheckBox*>(&w)) {
            QStyleOptionButton opt;
            opt.initFrom(check);
            opt.text = check->text();
            Fit(w, check->text(),
                style->subElementRect(QStyle::SE_CheckBoxContents, &opt, check).width());
        } else if (auto* button = qobject_cast<QPushButton*>(&w)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            const int room =
                style->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width();
            Fit(w, button->text(), room);
        } else if (auto* group = qobject_cast<QGroupBox*>(&w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(group);
            opt.text = group->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title =
                style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
            Fit(w, group->title(), group->width() - std::max(title.left(), 0) * 2);
        } else if (auto* combo = qobject_cast<QComboBox*>(&w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.frame = true;
            const int room =
                style
                    ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
                    .width();
            for (int i = 0; i < combo->count(); ++i) {
                Fit(w, combo->itemText(i), room);
            }
        }
    }

    // A text the line edit `edit` will show (the status field's texts).
    void EditText(QLineEdit& edit, const QString& text) { Fit(edit, text, EditRoom(edit)); }

    const std::vector<std::string>& Faults() const { return m_faults; }
    int Measured() const { return m_measured; }

private:
    static int EditRoom(QLineEdit& edit) {
        // The frame, the edit's fixed inner margin of 2 on each side and its text margins.
        const int frame = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit);
        const QMargins margins = edit.textMargins();
        return edit.width() - 2 * frame - 4 - margins.left() - margins.right();
    }

    void Fit(QWidget& w, const QString& text, int room) {
        const QFontMetrics metrics(w.font());
        const QString name = w.objectName().isEmpty()
                                 ? QString::fromUtf8(w.metaObject()->className())
                                 : w.objectName();
        for (const QString& line : Shown(text).split(QLatin1Char('\n'))) {
            if (line.trimmed().isEmpty()) {
                continue;
            }
            ++m_measured;
            if (const QString missing = MissingGlyphs(w.font(), line); !missing.isEmpty()) {
                m_faults.push_back(m_where + ": control " + name.toStdString() +
                                   ": no installed font has every glyph of \"" +
                                   missing.toStdString() +
                                   "\" (it would show boxes; see scripts/packages.d/qt.txt)");
                continue;
            }
            const int need = metrics.horizontalAdvance(line);
            if (need > room) {
                m_faults.push_back(m_where + ": control " + name.toStdString() + " \"" +
                                   line.toStdString() + "\" needs " + std::to_string(need) +
                                   " px, has " + std::to_string(room));
            }
        }
    }

    std::string m_where;
    std::vector<std::string> m_faults;
    int m_measured = 0;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// What a found player with NAND media shows, and the versions; every text the dialog may show.
void ShowPlayer(RkQtRig& rig) {
    RkShowFoundPlayerPanel(rig);
    rig.view->SetText(RkDlgCtl::kCurrentVersion, "1.785.7.009");
    rig.view->SetText(RkDlgCtl::kUpgradeVersion, "1.785.7.010");
    rig.view->Show(RkDlgCtl::kDownloadDetails, true);
}

// The text a control of the window shows, from its own widget kind.
QString ControlText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        return group->title();
    }
    return {};
}

// The main dialog's fixed texts and their strings: none stays in the window's built-in English.
void ExpectCatalogueTexts(RkQtRig& rig, const std::string& where) {
    const std::pair<int, int> texts[] = {
        {RkDlgCtl::kCurrentCaption, 3141},  {RkDlgCtl::kUpgradeCaption, 3142},
        {RkDlgCtl::kStart, 3146},           {RkDlgCtl::kClose, 3147},
        {RkDlgCtl::kWarning, 3637},         {RkDlgCtl::kFormat, 3145},
        {RkDlgCtl::kFullErase, 4021},       {RkDlgCtl::kOptionsGroup, 1153},
        {RkDlgCtl::kVersionGroup, 3154},    {RkDlgCtl::kShowDetails, 3143},
        {RkDlgCtl::kFileSystemLabel, 1149}, {RkDlgCtl::kLanguageLabel, 1154}};
    std::vector<std::pair<int, int>> all(std::begin(texts), std::end(texts));
    if (rig.view->Layout() == RkDialogLayout::kAdvanced) {
        for (const RkPanelCaption& caption : RkDetailsPanelCaptions()) {
            if (caption.stringId != 0) {
                all.emplace_back(caption.controlId, caption.stringId);
            }
        }
    }
    for (const auto& [control, stringId] : all) {
        QWidget* w = rig.view->Control(control);
        if (w != nullptr && (w->isVisibleTo(rig.view) || control == RkDlgCtl::kWarning)) {
            EXPECT_EQ(ControlText(w).toStdString(), rig.Text(stringId)) << where << ", " << control;
        }
    }
}

TEST(QtTextFitTest, EveryTextFitsItsControlInEveryLayoutAndLanguage) {
    const std::pair<RkDialogLayout, const char*> layouts[] = {
        {RkDialogLayout::kMinimal, "minimal"},
        {RkDialogLayout::kStandard, "standard"},
        {RkDialogLayout::kAdvanced, "advanced"}};
    std::vector<std::string> faults;
    for (const Language& lang : kLanguages) {
        for (const auto& [layout, layoutName] : layouts) {
            RkQtRig rig(layout, "", lang.id);
            rig.Open();
            ShowPlayer(rig);
            RkQtRig::Settle();
            const std::string where = std::string(lang.name) + ", " + layoutName;
            ExpectCatalogueTexts(rig, where);
            CRkFitCheck check(where);
            check.Window(*rig.view);
            // Every status text the run and the search put in the status field.
            auto* status = rig.Get<QLineEdit>(RkDlgCtl::kStatus);
            ASSERT_NE(status, nullptr);
            for (int id = 0; id <= kStatusSearching; ++id) {
                check.EditText(*status, RkQt(rig.StatusText(id)));
            }
            EXPECT_GT(check.Measured(), 10) << lang.name << ", " << layoutName;
            faults.insert(faults.end(), check.Faults().begin(), check.Faults().end());
        }
    }
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

TEST(QtTextFitTest, MessageBoxesFitTheirTextsInEveryLanguage) {
    std::vector<std::string> faults;
    for (const Language& lang : kLanguages) {
        RkQtRig rig(RkDialogLayout::kMinimal, "", lang.id);
        // The player's longest error text with details, in every kind of box.
        std::string message;
        for (int id = 3223; id <= 3421; ++id) {
            if (const std::string text = rig.Text(id); text.size() > message.size()) {
                message = text;
            }
        }
        for (const RkMessageKind kind : {kMsgError, kMsgWarning, kMsgInformation, kMsgOption}) {
            CRkQtMessageBox box(kind, message, rig.Text(3208) + "0x03 0x11 0x00", &rig.resource);
            box.show();
            box.SetExpanded(true);
            RkQtRig::Settle();
            CRkFitCheck check(std::string(lang.name) + ", message box " + std::to_string(kind));
            check.Window(box);
            EXPECT_GT(check.Measured(), 3) << lang.name;
            faults.insert(faults.end(), check.Faults().begin(), check.Faults().end());
        }
    }
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// The check itself: a text wider than its control, and a glyph no font has, are both caught.
TEST(QtTextFitTest, TheCheckCatchesAnOverflowAndMissingGlyphs) {
    RkTestApplication();
    QWidget window;
    auto* label = new QLabel(QStringLiteral("Firmware-Aktualisierung"), &window);
    label->setObjectName(QStringLiteral("narrow"));
    label->setGeometry(0, 0, QFontMetrics(label->font()).horizontalAdvance(label->text()) - 1, 20);
    auto* boxes = new QLabel(QString::fromUtf8("\xF3\xB0\x80\x80"), &window);  // private use
    boxes->setObjectName(QStringLiteral("boxes"));
    boxes->setGeometry(0, 30, 400, 20);
    auto* fits = new QCheckBox(QStringLiteral("&Format"), &window);
    fits->setGeometry(0, 60, 400, 20);
    window.show();
    RkQtRig::Settle();
    CRkFitCheck check("probe");
    check.Window(window);
    ASSERT_EQ(check.Faults().size(), 2u) << Joined(check.Faults());
    EXPECT_NE(check.Faults()[0].find("narrow"), std::string::npos) << Joined(check.Faults());
    EXPECT_NE(check.Faults()[1].find("boxes"), std::string::npos) << Joined(check.Faults());
}

}  // namespace
