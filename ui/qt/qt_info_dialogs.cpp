#include "ui/qt/qt_info_dialogs.h"

#include "ui/qt/qt_product_icon.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "framework/resource.h"
#include "ui/qt/qt_text.h"

namespace {

// The list has no parent yet; the caller must put it into a layout, which hands it to the dialog.
// Stretching and the horizontal scroll bar are off because SizeColumns sets each width itself.
QTreeWidget* MakeList(int id, const QStringList& headers) {
    auto* list = new QTreeWidget;
    list->setObjectName(QString::number(id));
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);  // full-row selection
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels(headers);
    list->header()->setStretchLastSection(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

// Adding the content to the box's layout makes the box its owner, so a list passed in is deleted
// with the group.
QGroupBox* Group(int id, const std::string& title, QWidget* content) {
    auto* group = new QGroupBox(RkQt(title));
    group->setObjectName(QString::number(id));
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(content);
    return group;
}

}  // namespace

RkQtVersionTexts RkQtLoadVersionTexts(CRkResource& resource) {
    RkQtVersionTexts texts;
    // Writes `out` only on a successful, non-empty load, which is what leaves the default of
    // RkQtVersionTexts in place otherwise.
    const auto load = [&resource](int stringId, std::string& out) {
        std::string text;
        if (resource.LoadText(stringId, &text, kTextDisplay) == RKERR_SUCCESS && !text.empty()) {
            out = text;
        }
    };
    load(kIdVersionDialogCaption, texts.caption);
    load(kIdCurrentVersionGroup, texts.currentGroup);
    load(kIdUpgradeVersionGroup, texts.upgradeGroup);
    load(kIdVersionDialogOk, texts.ok);
    // Only the string ids of these columns are used, so the width of 300 has no effect on the
    // dialog. The order of `names` must match the column order, and the bound of 3 keeps the index
    // inside that array.
    const std::vector<RkListColumn> columns = RkUpgradeListColumns(300, 0);
    std::string* const names[] = {&texts.description, &texts.version, &texts.fileName};
    for (std::size_t i = 0; i < columns.size() && i < 3; ++i) {
        load(columns[i].stringId, *names[i]);
    }
    return texts;
}

CRkQtVersionDialog::CRkQtVersionDialog(const RkQtVersionTexts& texts,
                                       std::span<const RkVersionRow> rows, QWidget* parent)
    : QDialog(parent), m_texts(texts) {
    setObjectName(QStringLiteral("versionDialog"));
    setWindowTitle(RkQt(texts.caption));
    m_current = MakeList(1052, {RkQt(texts.description), RkQt(texts.version)});
    m_upgrade =
        MakeList(1053, {RkQt(texts.description), RkQt(texts.version), RkQt(texts.fileName)});
    // Each row adds one item to both lists, so the same position in either list means the same
    // component. The items belong to the list given as their parent.
    for (const RkVersionRow& row : rows) {
        auto* current = new QTreeWidgetItem(m_current);
        current->setText(0, RkQt(row.description));
        current->setText(1, RkQt(row.current));
        auto* upgrade = new QTreeWidgetItem(m_upgrade);
        upgrade->setText(0, RkQt(row.description));
        upgrade->setText(1, RkQt(row.upgrade));
        upgrade->setText(2, RkQt(row.file));
        // A path wider than its column is cut short and cannot be scrolled to, so the tooltip
        // carries it in full.
        upgrade->setToolTip(2, RkQt(row.file));
    }
    // The viewports are watched, not the dialog, because a viewport also narrows when its vertical
    // scroll bar appears. Both lists must exist by now, as eventFilter reads both pointers.
    m_current->viewport()->installEventFilter(this);
    m_upgrade->viewport()->installEventFilter(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText(RkQt(texts.ok));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Group(1051, texts.currentGroup, m_current));
    layout->addWidget(Group(1054, texts.upgradeGroup, m_upgrade));
    layout->addWidget(buttons);
    // Room for the file column's paths; the columns follow the lists' width.
    setMinimumSize(480, 360);
    resize(600, 440);
}

bool CRkQtVersionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize &&
        (watched == m_current->viewport() || watched == m_upgrade->viewport())) {
        SizeColumns();
    }
    // The event is passed on, not consumed, so the viewport still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

void CRkQtVersionDialog::SizeColumns() {
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const auto apply = [](QTreeWidget* list, const std::vector<RkListColumn>& columns) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // No column gets narrower than 20 pixels: a computed width of 5, or a negative one in
            // a very small window, becomes 20.
            list->setColumnWidth(static_cast<int>(i), std::max(columns[i].width, 20));
        }
    };
    apply(m_current, RkCurrentListColumns(m_current->viewport()->width(), scroll));
    apply(m_upgrade, RkUpgradeListColumns(m_upgrade->viewport()->width(), scroll));
}

void RkQtShowVersionDialog(const RkQtVersionTexts& texts, std::span<const RkVersionRow> rows,
                           QWidget* parent) {
    // Capturing by reference is sound because both paths below return only after the dialog has
    // closed, so the caller's rows and texts outlive it.
    const auto run = [&] {
        CRkQtVersionDialog dialog(texts, rows, parent);
        dialog.exec();
    };
    // The thread test must come first: a blocking queued call to the caller's own thread would
    // deadlock. From another thread the call goes to the parent, or to the application when there
    // is none; with neither, nothing is shown.
    if (RkOnUiThread()) {
        run();
    } else if (QObject* target = parent != nullptr ? static_cast<QObject*>(parent) : qApp) {
        QMetaObject::invokeMethod(target, run, Qt::BlockingQueuedConnection);
    }
}

void CRkQtVersionDialogOpener::ShowVersionRows(std::span<const RkVersionRow> rows) {
    RkQtShowVersionDialog(m_texts, rows, m_parent);
}

CRkQtAboutBox::CRkQtAboutBox(const RkAboutTexts& texts, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(RkQt(texts.caption));
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("1005"));
    icon->setPixmap(RkQtProductPixmap(48, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);

    auto* product = new QLabel(RkQt(texts.product));
    product->setObjectName(QStringLiteral("1007"));
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto* version = new QLabel(RkQt(texts.version));
    version->setObjectName(QStringLiteral("1016"));
    auto* notice = new QLabel(RkQt(texts.notice));
    notice->setObjectName(QStringLiteral("1006"));
    notice->setWordWrap(true);

    auto* textColumn = new QVBoxLayout;
    textColumn->addWidget(product);
    textColumn->addWidget(version);
    textColumn->addSpacing(8);
    textColumn->addWidget(notice);
    textColumn->addStretch();

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addLayout(textColumn, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}
