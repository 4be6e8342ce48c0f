// The desktop session's calls as the bus sees them: on a private session bus of the test's own
// (dbus-daemon; skipped without one), a stand-in notification service receives the
// notification a finished run sends. Without any bus the calls do nothing (the window tests
// run so).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/qt/qt_rig.h"
#include "ui/qt/qt_desktop_session.h"

namespace {

// Answers Notify with an id and keeps the call.
class CRkNotificationStandIn final : public QDBusVirtualObject {
public:
    QString introspect(const QString& /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        connection.send(message.createReply(QVariant::fromValue(7U)));
        return true;
    }
    std::vector<QDBusMessage> calls;
};

// A session bus of our own for the test's lifetime.
class CRkPrivateBus {
public:
    CRkPrivateBus() {
        std::FILE* out =
            popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (out == nullptr) {
            return;
        }
        char line[512];
        if (std::fgets(line, sizeof line, out) != nullptr) {
            address = line;
            while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) {
                address.pop_back();
            }
        }
        if (std::fgets(line, sizeof line, out) != nullptr) {
            pid = std::atoi(line);
        }
        pclose(out);
    }
    ~CRkPrivateBus() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
        }
    }
    std::string address;
    int pid = 0;
};

TEST(QtDesktopSession, AFinishedRunIsAnnouncedToTheNotificationService) {
    RkTestApplication();
    const CRkPrivateBus bus;
    if (bus.address.empty() || bus.pid <= 0) {
        GTEST_SKIP() << "no dbus-daemon to run a private bus";
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address));
    QDBusConnection connection = QDBusConnection::sessionBus();
    ASSERT_TRUE(connection.isConnected());
    CRkNotificationStandIn standIn;
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                                 &standIn));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    CRkQtDesktopSession session;
    session.Notify(QStringLiteral("Player Updater"), QStringLiteral("Complete"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.calls.empty(); }, 5000));
    const QDBusMessage& call = standIn.calls.front();
    EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_EQ(call.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[2].toString(), QStringLiteral("rkupdater"));  // the icon: the desktop's
    EXPECT_EQ(args[3].toString(), QStringLiteral("Player Updater"));
    EXPECT_EQ(args[4].toString(), QStringLiteral("Complete"));
    // There is no system bus here: asking for the sleep inhibitor stays quiet and holds nothing.
    session.HoldAwake(QStringLiteral("A firmware update is running"));
    QTest::qWait(100);
    session.Release();
    EXPECT_FALSE(session.Holding());
    connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

}  // namespace
