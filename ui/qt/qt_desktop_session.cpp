#include "ui/qt/qt_desktop_session.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>

#ifdef RK_HAVE_QT_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#endif

struct CRkQtDesktopSession::State {
    bool wanted = false;  // the run still wants the inhibitor
    int fd = -1;          // the inhibitor, while held
    void Close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

CRkQtDesktopSession::CRkQtDesktopSession(QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>()) {}

CRkQtDesktopSession::~CRkQtDesktopSession() {
    Release();
}

bool CRkQtDesktopSession::Holding() const {
    return m_state->fd >= 0;
}

void CRkQtDesktopSession::Release() {
    m_state->wanted = false;
    m_state->Close();
}

#ifdef RK_HAVE_QT_DBUS

void CRkQtDesktopSession::HoldAwake(const QString& why) {
    if (m_state->wanted) {
        return;
    }
    m_state->wanted = true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QCoreApplication::applicationName() << why
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    std::weak_ptr<State> state = m_state;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [state](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        const std::shared_ptr<State> s = state.lock();
        if (s == nullptr || reply.isError() || !reply.value().isValid()) {
            return;
        }
        if (s->wanted && s->fd < 0) {
            s->fd = ::dup(reply.value().fileDescriptor());
        }
    });
}

void CRkQtDesktopSession::Notify(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("rkupdater"));
    call << QCoreApplication::applicationName() << 0U << QStringLiteral("rkupdater") << summary
         << body << QStringList() << hints << -1;
    // No answer is awaited: a missing notification service costs nothing.
    call.setAutoStartService(true);
    bus.asyncCall(call);
}

#else

void CRkQtDesktopSession::HoldAwake(const QString& /*why*/) {
    m_state->wanted = true;
}

void CRkQtDesktopSession::Notify(const QString& /*summary*/, const QString& /*body*/) {}

#endif
