#include "ui/qt/qt_message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "framework/resource.h"
#include "ui/qt/qt_text.h"

namespace {

// kNone shares the critical icon with kError. It gets here only for a box with details, since the
// constructor sets no pixmap for kNone otherwise.
QStyle::StandardPixmap IconOf(RkBoxIcon icon) {
    switch (icon) {
        case RkBoxIcon::kInformation:
            return QStyle::SP_MessageBoxInformation;
        case RkBoxIcon::kWarning:
            return QStyle::SP_MessageBoxWarning;
        case RkBoxIcon::kQuestion:
            return QStyle::SP_MessageBoxQuestion;
        case RkBoxIcon::kError:
        case RkBoxIcon::kNone:
            break;
    }
    return QStyle::SP_MessageBoxCritical;
}

// Passes a width and height because QRect's two-corner form counts the bottom right pixel as
// inside, which would make each control a pixel too large.
QRect ToQt(const RkRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// The text as the label shows it: every line broken into the rows the measuring allowed, so
// that the label never wraps differently from the measured block. Returns the row count.
int WrapForLabel(std::string_view text, const QFontMetrics& metrics, int maxWidth, QString* out) {
    const auto width = [&](std::string_view piece) {
        return metrics.horizontalAdvance(RkQt(piece));
    };
    int rows = 0;
    QStringList shown;
    for (const RkTextLine& line : RkSplitLines(text)) {
        std::string body = line.text;
        // The line's own newline is dropped because join() puts one between rows; keeping it would
        // add a blank row that the count misses.
        if (!body.empty() && body.back() == '\n') {
            body.pop_back();
        }
        // A measured width of 0 is raised to 1, so the wrapping is never given an empty limit.
        for (const std::string& row : RkWrapLine(body, width, std::max(maxWidth, 1))) {
            shown << RkQt(row);
            ++rows;
        }
    }
    *out = shown.join(QLatin1Char('\n'));
    return rows;
}

}  // namespace

CRkQtMessageBox::CRkQtMessageBox(RkMessageKind kind, std::string_view text,
                                 std::string_view details, CRkResource* resource, QWidget* parent,
                                 int screenWidth)
    : QDialog(parent) {
    setObjectName(QStringLiteral("messageBox"));
    // A caption and no close box, as a box that must be answered.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    if (resource != nullptr) {
        setWindowTitle(RkQt(RkMessageCaption(kind, *resource)));
    }
    if (screenWidth <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        screenWidth = screen != nullptr ? screen->geometry().width() : 1024;
    }
    const QFontMetrics metrics(font());
    const RkTextMetrics measure{
        [&](std::string_view piece) {
            const QString s = RkQt(piece);
            return RkTextSize{metrics.horizontalAdvance(s), metrics.height()};
        },
        metrics.horizontalAdvance(QLatin1Char(' ')) * 8};
    const bool hasDetails = !details.empty();
    const RkMessageKindInfo info = RkGetMessageKindInfo(kind);

    // Buttons first: the layout needs their size.
    struct Named {
        RkBoxButton id;
        QString text;
    };
    const Named names[] = {
        {RkBoxButton::kOk, RkQtCatalogueText(resource, 4016, "&OK")},
        {RkBoxButton::kYes, RkQtCatalogueText(resource, 4014, "&Yes")},
        {RkBoxButton::kNo, RkQtCatalogueText(resource, 4015, "&No")},
        {RkBoxButton::kShowDetails, RkQtCatalogueText(resource, 4013, "&Details \xc2\xbb")},
        {RkBoxButton::kHideDetails, RkQtCatalogueText(resource, 4012, "&Details \xc2\xab")},
    };
    QSize buttonSize(75, 23);
    for (const Named& n : names) {
        QPushButton probe(n.text);
        buttonSize = buttonSize.expandedTo(probe.sizeHint());
    }

    RkMessageBoxInput in;
    in.kind = kind;
    in.hasDetails = hasDetails;
    in.icon = {kIconSize, kIconSize};
    in.button = {buttonSize.width(), buttonSize.height()};
    in.lineHeight = metrics.height();
    in.message = RkMeasureText(text, measure, screenWidth, kIconSize).size;
    in.details = RkMeasureText(details, measure, screenWidth, 0).size;
    // The measuring counts rows by width alone; breaking at blanks may need more of them.
    QString messageText;
    QString detailsText;
    const int messageRows = WrapForLabel(text, metrics, in.message.width, &messageText);
    const int detailsRows = WrapForLabel(details, metrics, in.details.width, &detailsText);
    in.message.height = std::max(in.message.height, messageRows * metrics.height());
    in.details.height = std::max(in.details.height, detailsRows * metrics.height());
    m_layout = RkLayOutMessageBox(in);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("1000"));
    const RkBoxIcon shown = hasDetails ? info.detailIcon : info.boxIcon;
    if (shown != RkBoxIcon::kNone || hasDetails) {
        icon->setPixmap(style()->standardIcon(IconOf(shown)).pixmap(kIconSize, kIconSize));
    }
    icon->setGeometry(ToQt(m_layout.icon));

    m_message = new QLabel(messageText, this);
    m_message->setObjectName(QStringLiteral("1001"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setGeometry(ToQt(m_layout.message));

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("1013"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setGeometry(ToQt(m_layout.separator).adjusted(0, -1, 0, 0));

    m_details = new QLabel(detailsText, this);
    m_details->setObjectName(QStringLiteral("1010"));
    m_details->setTextFormat(Qt::PlainText);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setGeometry(ToQt(m_layout.details));

    for (const RkPlacedButton& placed : m_layout.buttons) {
        for (const Named& n : names) {
            if (n.id == placed.id) {
                QPushButton* b = AddButton(n.id, n.text);
                b->setGeometry(ToQt(placed.rect));
                if (n.id == RkBoxButton::kShowDetails) {
                    m_more = b;
                    m_less = AddButton(RkBoxButton::kHideDetails, names[4].text);
                    m_less->setGeometry(ToQt(placed.rect));
                    m_less->hide();
                }
            }
        }
    }
    SetExpanded(false);
}

QPushButton* CRkQtMessageBox::AddButton(RkBoxButton id, const QString& text) {
    auto* b = new QPushButton(text, this);
    const int answer = static_cast<int>(id);
    b->setObjectName(QString::number(answer));
    // Without auto-default a focused button does not become the default, so Enter still presses OK
    // or Yes while a Details button has the focus.
    b->setAutoDefault(false);
    if (id == RkBoxButton::kShowDetails || id == RkBoxButton::kHideDetails) {
        connect(b, &QPushButton::clicked, this,
                [this, id] { SetExpanded(id == RkBoxButton::kShowDetails); });
    } else {
        if (id == RkBoxButton::kOk || id == RkBoxButton::kYes) {
            b->setDefault(true);
        }
        connect(b, &QPushButton::clicked, this, [this, answer] {
            // The answer is stored before accept() ends exec(). No also closes through accept(),
            // so the dialog's result code cannot tell the answers apart; read Answer() instead.
            m_answer = answer;
            accept();
        });
    }
    return b;
}

void CRkQtMessageBox::SetExpanded(bool expanded) {
    // A box without a Details button stays collapsed whatever is asked. With one, the focus moves
    // to the twin now visible, as the hidden one cannot keep it.
    m_expanded = expanded && m_more != nullptr;
    if (m_more != nullptr) {
        m_more->setVisible(!m_expanded);
        m_less->setVisible(m_expanded);
        (m_expanded ? m_less : m_more)->setFocus();
    }
    m_details->setVisible(m_expanded);
    setFixedSize(m_layout.width, m_expanded ? m_layout.expandedHeight : m_layout.collapsedHeight);
}

// Esc gives the OK answer even in a Yes/No box, so callers there must expect 1 besides 6 and 7.
void CRkQtMessageBox::reject() {
    m_answer = kAnswerOk;
    QDialog::reject();
}

int RkQtShowMessage(RkMessageKind kind, std::string_view text, std::string_view details,
                    CRkResource* resource, QWidget* parent, bool wait) {
    if (RkOnUiThread()) {
        CRkQtMessageBox box(kind, text, details, resource, parent);
        box.exec();
        return box.Answer();
    }
    QObject* target = parent != nullptr ? static_cast<QObject*>(parent) : qApp;
    // With neither a parent nor an application there is no thread to show the box on, so the call
    // answers OK without showing anything.
    if (target == nullptr) {
        return kAnswerOk;
    }
    // The texts are copied because, without `wait`, the caller's views may be gone before the box
    // opens. `resource` and `parent` remain plain pointers and must stay valid until it closes.
    auto show = [kind, t = std::string(text), d = std::string(details), resource, parent] {
        CRkQtMessageBox box(kind, t, d, resource, parent);
        box.exec();
        return box.Answer();
    };
    if (!wait) {
        QMetaObject::invokeMethod(
            target, [show] { show(); }, Qt::QueuedConnection);
        // This answer is returned before the user has seen the box; the real one is discarded.
        return kAnswerOk;
    }
    int answer = kAnswerOk;
    // The reference to `answer` holds because this thread sleeps until the box closes. The caller
    // must not hold a lock the UI thread needs meanwhile, or both would wait forever.
    QMetaObject::invokeMethod(
        target, [&] { answer = show(); }, Qt::BlockingQueuedConnection);
    return answer;
}
