#include "ui/qt/qt_dialog_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "framework/resource.h"
#include "ui/presenter/dialog_ids.h"
#include "ui/qt/qt_blink_label.h"
#include "ui/qt/qt_desktop_session.h"
#include "ui/qt/qt_elided_label.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_product_icon.h"
#include "ui/qt/qt_text.h"

namespace {

using C = RkDlgCtl;

// A row of the details panel: caption id and its template text, value id.
struct PanelRow {
    int caption;
    const char* text;
    int value;
};

// One framed group of the panel; its rows appear from top to bottom in table order.
struct PanelGroup {
    int id;
    const char* title;
    std::vector<PanelRow> rows;
};

// Built once, on the first call. The texts are only the starting ones: SetText with a caption's id
// replaces them, and caption 1100 stays blank until that happens.
const std::vector<PanelGroup>& PanelGroups() {
    static const std::vector<PanelGroup> groups = {
        {1069,
         "Updater Information",
         {{1089, "Version:", 1063},
          {1086, "Base SDK:", 1064},
          {1111, "USB Vid_Pid:", 1112},
          {1087, "Bound Resources:", 1068}}},
        {1004,
         "Device Details",
         {{1085, "Chip ID:", 1065},
          {1084, "ROM Revision:", 1067},
          {1110, "External RAM:", 1092},
          {1109, "Virtual RAM:", 1091},
          {1122, "Serial#:", 1123},
          {C::kModeCaption, "Mode:", C::kModeValue},
          {C::kProtocolCaption, "Protocol Version:", C::kProtocolValue}}},
        {1070,
         "Media Details",
         {{1082, "Type:", 1073},
          {1132, "Chip Selects Enabled:", 1134},
          {1117, "Manufacturer:", 1120},
          {1126, "Cell Type:", 1129},
          {1081, "NAND ID:", 1075},
          {1079, "Capacity:", 1097},
          {1077, "Page Size:", 1099}}},
        {1019,
         "Data Area Details",
         {{1100, "", 1101},
          {1113, "Free Space:", 1114},
          {1093, "File System:", 1003},
          {1095, "Sector Size:", 1005},
          {1094, "Sector Count:", 1006}}},
    };
    return groups;
}

// Media captions that only NAND details show.
bool HiddenAtStart(int id) {
    // Only captions are listed. Their value labels stay visible but are empty until set, and
    // "Type:" (1082) is left out, so it shows from the start.
    return id == 1132 || id == 1117 || id == 1126 || id == 1081 || id == 1079 || id == 1077;
}

// The details panel's scroll area, kept among the controls under an id no dialog control has.
constexpr int kDetailsScrollId = -1;

// The Full Media Erase box's text, which the dialog logic does not set.
constexpr int kIdFullEraseText = 4021;

QLineEdit* ReadOnlyEdit() {
    auto* edit = new QLineEdit;
    edit->setReadOnly(true);
    // ClickFocus keeps the field out of the Tab order while the user can still click into it and
    // copy its text.
    edit->setFocusPolicy(Qt::ClickFocus);
    return edit;
}

}  // namespace

CRkQtDialogView::CRkQtDialogView(RkDialogLayout layout, CRkResource* resource, RkAboutTexts about,
                                 QWidget* parent)
    : QDialog(parent), m_layout(layout), m_pResource(resource), m_about(std::move(about)) {
    setObjectName(QStringLiteral("updaterDialog"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(RkQtProductIcon());
    m_session = new CRkQtDesktopSession(this);
    Build();
}

CRkQtDialogView::~CRkQtDialogView() {
    // The override cursor belongs to the whole application and would outlast the window. Through
    // Post this takes effect at once on the UI thread, which is where the view has to be
    // destroyed.
    SetWaitCursor(false);
}

// Files the widget under its id for the id-based calls. Ids must be unique across all groups: a
// second widget with the same id would take the first one's place in the map.
template <class W>
W* CRkQtDialogView::Add(int id, W* widget) {
    widget->setObjectName(QString::number(id));
    m_controls[id] = widget;
    return widget;
}

// Null means that this layout has no such control, such as the task bar in the minimal one.
// qobject_cast passes null through, so the setters then do nothing and the logic need not know the
// layout.
QWidget* CRkQtDialogView::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CRkQtDialogView::Build() {
    auto* left = new QVBoxLayout;
    left->addWidget(BuildVersionGroup());
    if (m_layout != RkDialogLayout::kMinimal) {
        left->addWidget(BuildOptionsGroup());
    }
    left->addWidget(BuildProgress());
    left->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    if (m_layout == RkDialogLayout::kAdvanced) {
        top->addWidget(BuildDetailsPanel(), 1);
    }
    top->setAlignment(Qt::AlignTop);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addWidget(BuildButtons());
    // The least width as a strut of the layout, not as the window's own minimum: a window with
    // a minimum of its own no longer grows to its layout's, and a long translation would then
    // be squeezed and cut off instead of widening the window.
    outer->addStrut(m_layout == RkDialogLayout::kAdvanced ? 760 : 400);
}

QWidget* CRkQtDialogView::BuildVersionGroup() {
    // The dialog's logic titles this group only where its layouts have it (not the minimal
    // one); the window frames the versions in every layout, so it takes the title from the
    // catalogue itself, in the user's language.
    const QString title =
        RkQtCatalogueText(m_pResource, RkDlgText::kVersionGroup, "Firmware Version Details");
    auto* group = Add(C::kVersionGroup, new QGroupBox(title));
    auto* grid = new QGridLayout(group);
    grid->addWidget(Add(C::kCurrentCaption, new QLabel(tr("Current Firmware Version"))), 0, 0);
    grid->addWidget(Add(C::kCurrentVersion, ReadOnlyEdit()), 0, 1);
    grid->addWidget(Add(C::kUpgradeCaption, new QLabel(tr("Upgrade Firmware Version"))), 1, 0);
    grid->addWidget(Add(C::kUpgradeVersion, ReadOnlyEdit()), 1, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QWidget* CRkQtDialogView::BuildOptionsGroup() {
    auto* group = Add(C::kOptionsGroup, new QGroupBox(tr("Download Options")));
    auto* grid = new QGridLayout(group);
    const auto box = [this](int id, const QString& text,
                            std::function<void()> RkQtDialogEvents::*event) {
        auto* check = Add(id, new QCheckBox(text));
        connect(check, &QCheckBox::clicked, this, [this, id, event](bool checked) {
            m_state.SetCheck(id, checked);
            if (m_events.*event) {
                (m_events.*event)();
            }
        });
        return check;
    };
    grid->addWidget(box(C::kFormat, tr("&Format Data Area"), &RkQtDialogEvents::formatDataArea), 0,
                    0, 1, 2);
    if (m_layout == RkDialogLayout::kAdvanced) {
        grid->addWidget(box(C::kFullErase,
                            RkQtCatalogueText(m_pResource, kIdFullEraseText, "Full &Media Erase"),
                            &RkQtDialogEvents::fullMediaErase),
                        1, 0, 1, 2);
        const auto combo = [this](int id, std::function<void()> RkQtDialogEvents::*event) {
            auto* list = Add(id, new QComboBox);
            list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            connect(list, &QComboBox::activated, this, [this, id, event](int index) {
                m_state.SelectListEntry(id, index);
                if (m_events.*event) {
                    (m_events.*event)();
                }
            });
            return list;
        };
        grid->addWidget(Add(C::kFileSystemLabel, new QLabel(tr("File System:"))), 2, 0);
        grid->addWidget(combo(C::kFileSystem, &RkQtDialogEvents::fileSystemChanged), 2, 1);
        grid->addWidget(Add(C::kLanguageLabel, new QLabel(tr("Language"))), 3, 0);
        grid->addWidget(combo(C::kLanguage, &RkQtDialogEvents::languageChanged), 3, 1);
        grid->setColumnStretch(1, 1);
    }
    return group;
}

namespace {

// The details panel scrolls where the screen is too small for it (a laptop's screen at 200 %),
// and otherwise asks for all the room its groups want.
class CRkPanelScroll final : public QScrollArea {
public:
    QSize sizeHint() const override {
        const QWidget* inner = widget();
        if (inner == nullptr) {
            return QScrollArea::sizeHint();
        }
        const QSize wanted = inner->sizeHint();
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        return {wanted.width() + bar, wanted.height()};
    }
    QSize minimumSizeHint() const override {
        const QWidget* inner = widget();
        const int width = inner != nullptr ? inner->minimumSizeHint().width() : 0;
        return {width + style()->pixelMetric(QStyle::PM_ScrollBarExtent), 120};
    }
};

}  // namespace

QWidget* CRkQtDialogView::BuildDetailsPanel() {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("detailsPanel"));
    auto* scroll = new CRkPanelScroll;
    scroll->setObjectName(QStringLiteral("detailsScroll"));
    m_controls[kDetailsScrollId] = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    for (const PanelGroup& g : PanelGroups()) {
        auto* group = Add(g.id, new QGroupBox(tr(g.title)));
        auto* grid = new QGridLayout(group);
        grid->setVerticalSpacing(2);
        int row = 0;
        for (const PanelRow& r : g.rows) {
            auto* caption = Add(r.caption, new QLabel(QString::fromUtf8(r.text)));
            auto* value = Add(r.value, new CRkElidedLabel);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setMinimumWidth(90);
            caption->setVisible(!HiddenAtStart(r.caption));
            grid->addWidget(caption, row, 0);
            grid->addWidget(value, row, 1);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        column->addWidget(group);
    }
    column->addStretch(1);
    scroll->setWidget(panel);
    // The panel fills in after a search: the window then grows for it, as far as the screen lets.
    m_panel = panel;
    panel->installEventFilter(this);
    return scroll;
}

QWidget* CRkQtDialogView::BuildProgress() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(Add(C::kStatus, ReadOnlyEdit()));
    const auto bar = [this](int id) {
        auto* b = Add(id, new QProgressBar);
        b->setTextVisible(false);
        b->setRange(0, 100);
        b->setValue(0);
        b->setMaximumHeight(14);
        return b;
    };
    if (m_layout != RkDialogLayout::kMinimal) {
        column->addWidget(bar(C::kTaskBar));
        // Bytes and time left of a transfer, or what a wait waits for; keeps its line when empty.
        auto* detail = Add(C::kProgressDetail, new CRkElidedLabel);
        detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        detail->setMinimumHeight(detail->fontMetrics().height());
        column->addWidget(detail);
    }
    column->addWidget(bar(C::kActivityBar));
    m_warning = Add(C::kWarning, new CRkBlinkLabel);
    m_warning->setText(tr("Do NOT disconnect device during update."));
    m_warning->setAlignment(Qt::AlignCenter);
    // The label keeps its place while hidden, so the window does not jump when a run starts.
    QSizePolicy keep = m_warning->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_warning->setSizePolicy(keep);
    m_warning->hide();
    column->addWidget(m_warning);
    return box;
}

QWidget* CRkQtDialogView::BuildButtons() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto button = [this](int id, const QString& text,
                               std::function<void()> RkQtDialogEvents::*event) {
        auto* b = Add(id, new QPushButton(text));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, event] {
            if (m_events.*event) {
                (m_events.*event)();
            }
        });
        return b;
    };
    // No window menu on these desktops: the About box has a button of its own, and the
    // window's context menu offers it too. The button is the product's icon, its long caption
    // the tooltip, so that it takes no more of the row than the buttons beside it.
    auto* about = new QToolButton;
    about->setObjectName(QStringLiteral("about"));
    about->setIcon(RkQtProductIcon());
    about->setAutoRaise(true);
    about->setToolTip(RkQt(m_about.caption));
    about->setAccessibleName(RkQt(m_about.caption));
    connect(about, &QToolButton::clicked, this, [this] { ShowAbout(); });
    layout->addWidget(about);
    if (m_layout != RkDialogLayout::kMinimal) {
        layout->addWidget(
            button(C::kShowDetails, tr("Show &Details"), &RkQtDialogEvents::showDetails));
        if (m_layout == RkDialogLayout::kAdvanced) {
            layout->addWidget(button(C::kDownloadDetails, tr("Download Details"),
                                     &RkQtDialogEvents::downloadDetails));
        }
    }
    layout->addStretch(1);
    auto* start = button(C::kStart, tr("&Start"), &RkQtDialogEvents::start);
    // Return presses Start once it is enabled (Ready); while it is disabled Return does nothing.
    start->setDefault(true);
    start->setEnabled(false);
    m_state.Enable(C::kStart, false);
    layout->addWidget(start);
    layout->addWidget(button(C::kClose, tr("&Close"), &RkQtDialogEvents::close));
    return row;
}

// ---- changes, in order, on the UI thread ------------------------------------------------------

void CRkQtDialogView::Post(std::function<void()> change) {
    const bool onUiThread = RkOnUiThread();
    if (m_changes.Push(std::move(change), onUiThread) == CRkUiChanges::RkPushed::kWake) {
        QMetaObject::invokeMethod(
            this, [this] { Drain(); }, Qt::QueuedConnection);
    } else if (onUiThread) {
        Drain();
    }
}

void CRkQtDialogView::Drain() {
    m_changes.Drain();
}

void CRkQtDialogView::SetText(int id, std::string_view text) {
    Post([this, id, t = RkQt(text)] {
        QWidget* w = Control(id);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setText(t);
            label->update();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(t);
            edit->setCursorPosition(0);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            button->setText(t);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            group->setTitle(t);
        }
    });
}

void CRkQtDialogView::Enable(int id, bool enabled) {
    m_state.Enable(id, enabled);
    Post([this, id, enabled] {
        if (QWidget* w = Control(id)) {
            w->setEnabled(enabled);
        }
    });
}

bool CRkQtDialogView::IsEnabled(int id) {
    return m_state.IsEnabled(id);
}

// Visibility is not recorded, as the view offers no query for it.
void CRkQtDialogView::Show(int id, bool shown) {
    Post([this, id, shown] {
        if (QWidget* w = Control(id)) {
            w->setVisible(shown);
        }
    });
}

void CRkQtDialogView::SetCheck(int id, bool checked) {
    m_state.SetCheck(id, checked);
    Post([this, id, checked] {
        if (auto* box = qobject_cast<QCheckBox*>(Control(id))) {
            box->setChecked(checked);
        }
    });
}

bool CRkQtDialogView::IsChecked(int id) {
    return m_state.IsChecked(id);
}

void CRkQtDialogView::ApplyBar(int id, RkBarState bar) {
    Post([this, id, bar] {
        if (auto* b = qobject_cast<QProgressBar*>(Control(id))) {
            // An empty range would make the bar a busy indicator of its own.
            if (bar.upper > bar.lower) {
                b->setRange(bar.lower, bar.upper);
                b->setValue(bar.pos);
            } else {
                b->setRange(0, 1);
                b->setValue(0);
            }
        }
    });
}

void CRkQtDialogView::SetBarRange(int id, int lower, int upper) {
    ApplyBar(id, m_state.SetBarRange(id, lower, upper));
}

void CRkQtDialogView::SetBarPos(int id, int pos) {
    ApplyBar(id, m_state.SetBarPos(id, pos));
}

void CRkQtDialogView::StepBar(int id) {
    ApplyBar(id, m_state.StepBar(id));
}

void CRkQtDialogView::FillBar(int id) {
    ApplyBar(id, m_state.FillBar(id));
}

void CRkQtDialogView::ClearList(int id) {
    m_state.ClearList(id);
    Post([this, id] {
        if (auto* list = qobject_cast<QComboBox*>(Control(id))) {
            const QSignalBlocker quiet(list);
            list->clear();
        }
    });
}

void CRkQtDialogView::AddListEntry(int id, std::string_view text, int value) {
    m_state.AddListEntry(id, value);
    Post([this, id, t = RkQt(text), value] {
        if (auto* list = qobject_cast<QComboBox*>(Control(id))) {
            const QSignalBlocker quiet(list);
            const int before = list->currentIndex();
            list->addItem(t, value);
            list->setCurrentIndex(before);  // the first entry is not chosen by itself
        }
    });
}

void CRkQtDialogView::SelectListEntry(int id, int index) {
    m_state.SelectListEntry(id, index);
    Post([this, id, index] {
        if (auto* list = qobject_cast<QComboBox*>(Control(id))) {
            const QSignalBlocker quiet(list);
            list->setCurrentIndex(index < list->count() ? index : -1);
        }
    });
}

int CRkQtDialogView::GetSelectedData(int id) {
    return m_state.GetSelectedData(id);
}

void CRkQtDialogView::SetCaption(std::string_view text) {
    Post([this, t = RkQt(text)] { setWindowTitle(t); });
}

void CRkQtDialogView::SetWaitCursor(bool on) {
    Post([this, on] {
        // Qt stacks override cursors, so each set needs its own restore. With this test, on, on,
        // off makes one set and one restore. m_waitCursor is used only inside the queued change,
        // hence without the lock.
        if (on == m_waitCursor || QApplication::instance() == nullptr) {
            return;
        }
        m_waitCursor = on;
        if (on) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    });
}

void CRkQtDialogView::SetWarningBlink(bool on) {
    m_state.SetWarningBlink(on);
    Post([this, on] { m_warning->SetBlink(on); });
}

bool CRkQtDialogView::WarningBlinking() const {
    return m_state.WarningBlinking();
}

void CRkQtDialogView::FocusDialog() {
    Post([this] {
        raise();
        activateWindow();
    });
}

void CRkQtDialogView::Restore() {
    Post([this] {
        if (isMinimized() || isHidden()) {
            showNormal();
        }
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    });
}

void CRkQtDialogView::RunStarted() {
    Post([this] { m_session->HoldAwake(tr("A firmware update is running")); });
}

void CRkQtDialogView::RunFinished(bool /*succeeded*/, std::string_view outcome) {
    Post([this, text = RkQt(outcome)] {
        m_session->Release();
        // Only where the user is not looking at the window.
        if (isVisible() && isActiveWindow() && !isMinimized()) {
            return;
        }
        m_session->Notify(windowTitle().isEmpty() ? RkQt(m_about.product) : windowTitle(), text);
    });
}

void CRkQtDialogView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_fitted) {
        m_fitted = true;
        FitToScreen();
    }
}

bool CRkQtDialogView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel && event->type() == QEvent::LayoutRequest && m_fitted && !m_growPosted) {
        m_growPosted = true;
        // The scroll area keeps its own size hint to itself unless told.
        if (QWidget* scroll = Control(kDetailsScrollId)) {
            scroll->updateGeometry();
        }
        QTimer::singleShot(0, this, [this] {
            m_growPosted = false;
            FitToScreen(true);
        });
    }
    return QDialog::eventFilter(watched, event);
}

void CRkQtDialogView::FitToScreen(bool grow) {
    const QScreen* shown = screen();
    if (shown == nullptr) {
        return;
    }
    const QRect free = shown->availableGeometry();
    // The frame as the window system draws it; a guess until the window has one.
    QMargins frame(0, 0, 0, 0);
    if (const QWindow* handle = windowHandle()) {
        frame = handle->frameMargins();
    }
    const QSize room(free.width() - frame.left() - frame.right(),
                     free.height() - frame.top() - frame.bottom());
    if (layout() != nullptr) {
        layout()->activate();
    }
    QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    if (grow) {
        wanted = wanted.expandedTo(size());
    }
    const QSize fitted(std::min(wanted.width(), room.width()),
                       std::min(wanted.height(), room.height()));
    if (grow && fitted == size()) {
        return;
    }
    resize(fitted);
    int x = free.x() + frame.left() + std::max(0, (room.width() - fitted.width()) / 2);
    int y = free.y() + frame.top() + std::max(0, (room.height() - fitted.height()) / 2);
    if (grow) {
        // Where the window is, as long as all of it stays on the screen.
        x = std::clamp(geometry().x(), free.x() + frame.left(),
                       free.x() + frame.left() + room.width() - fitted.width());
        y = std::clamp(geometry().y(), free.y() + frame.top(),
                       free.y() + frame.top() + room.height() - fitted.height());
    }
    move(x - frame.left(), y - frame.top());
}

int CRkQtDialogView::ShowMessageBox(int kind, std::string_view text, std::string_view details) {
    // Only the UI thread may drain, since the queued changes touch widgets.
    if (RkOnUiThread()) {
        Drain();  // the box shows over the window as it is now
    }
    return RkQtShowMessage(kind, text, details, m_pResource, this, true);
}

// Keeps the window alive during long work on the UI thread; on other threads it does nothing. User
// handlers can run inside this call, so the caller must expect its state to have changed when it
// returns.
void CRkQtDialogView::PumpMessages() {
    if (!RkOnUiThread()) {
        return;
    }
    Drain();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CRkQtDialogView::EndDialog(RkDialogEnd how) {
    m_state.SetEnded(how);
    Post([this] {
        hide();
        if (m_events.ended) {
            m_events.ended();
        }
    });
}

std::optional<RkDialogEnd> CRkQtDialogView::Ended() const {
    return m_state.Ended();
}

// Esc arrives here, and so does the window's close button through QDialog's close handling. If the
// handler leaves the window visible, it stays open.
void CRkQtDialogView::reject() {
    // The dialog logic decides: it ignores Esc while a run is busy.
    if (m_events.cancel) {
        m_events.cancel();
    } else {
        QDialog::reject();
    }
}

void CRkQtDialogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(RkQt(m_about.caption), this, [this] { ShowAbout(); });
    // exec returns only when the menu has closed, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

void CRkQtDialogView::ShowAbout() {
    // Window-modal without a loop of its own: a run that pumps goes on while the box is open.
    auto* box = new CRkQtAboutBox(m_about, this);
    // No pointer to the box is kept, so it has to delete itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- the entry ----------------------------------------------------------------------------------

bool RkQtDisplayAvailable() {
    // Answers before a QApplication is made, because creating one without a usable display ends
    // the process. An existing application settles the question; otherwise one non-empty variable
    // is enough. Only the environment is read and no connection is tried, so true is no guarantee.
    if (QApplication::instance() != nullptr) {
        return true;
    }
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(name)) {
            return true;
        }
    }
    return false;
}

CRkQtApplication::CRkQtApplication(const char* argv0)
    : m_name(argv0 != nullptr ? argv0 : "rkupdater") {
    m_argv[0] = m_name.data();
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
    // Every window and box the product's icon; the desktop matches the windows to its entry
    // (rkupdater.desktop) for the task bar's icon and name.
    QApplication::setWindowIcon(RkQtProductIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("rkupdater"));
}

CRkQtApplication::~CRkQtApplication() = default;

CRkQtDialogSession::CRkQtDialogSession(const RkQtDialogRun& run)
    : m_view(std::make_unique<CRkQtDialogView>(run.dialog.layout, run.dialog.dialog.resource,
                                               run.about)) {
    RkDialogAssemblyParts parts = run.dialog;
    parts.dialog.view = m_view.get();
    if (parts.details) {
        RkQtVersionTexts texts;
        if (parts.dialog.resource != nullptr) {
            texts = RkQtLoadVersionTexts(*parts.dialog.resource);
        }
        m_versions = std::make_unique<CRkQtVersionDialogOpener>(std::move(texts), m_view.get());
        parts.details->versionDialog = m_versions.get();
    }
    m_dialog = std::make_unique<CRkDialogAssembly>(parts);
    CRkUpdaterDlg& d = m_dialog->Dlg();
    m_view->SetEvents({
        .start = [&d] { d.OnStart(); },
        .close = [&d] { d.OnClose(); },
        .cancel = [&d] { d.OnCancel(); },
        .formatDataArea = [&d] { d.OnFormatDataArea(); },
        .fullMediaErase = [&d] { d.OnFullMediaErase(); },
        .languageChanged = [&d] { d.OnLanguageChanged(); },
        .fileSystemChanged = [&d] { d.OnFileSystemChanged(); },
        .showDetails = [&d] { d.OnShowDetails(); },
        .downloadDetails = [&d] { d.OnDownloadDetails(); },
        .ended =
            [this] {
                if (m_ended) {
                    m_ended();
                }
            },
    });
}

// The dialog goes first (its destruction stops its workers), then what it wrote to.
CRkQtDialogSession::~CRkQtDialogSession() {
    m_dialog.reset();
    m_versions.reset();
    m_view.reset();
}

void CRkQtDialogSession::SetEnded(std::function<void()> ended) {
    m_ended = std::move(ended);
}

RkDialogEnd RkRunQtDialog(const RkQtDialogRun& run) {
    CRkQtDialogSession session(run);
    CRkQtDialogView& view = session.View();
    CRkUpdaterDlg& d = session.Dlg();
    QEventLoop loop;
    session.SetEnded([&loop] { loop.quit(); });
    std::shared_ptr<void> attached = run.attach ? run.attach(d, view) : nullptr;
    if (!run.hidden) {
        view.show();
    }
    QTimer::singleShot(0, &view, [&] {
        d.OnInitDialog();
        if (!run.dialog.modal && !view.Ended()) {
            d.AutoStart();
        }
    });
    loop.exec();
    attached.reset();
    return view.Ended().value_or(RkDialogEnd::kCancel);
}
