// The desktop session around a run: while a run goes on the session must not sleep (the login
// manager's sleep and idle inhibitor, held as the file descriptor it hands out), and a run that
// ends while the user looks elsewhere is announced with a desktop notification. Both go over
// D-Bus without waiting for an answer, and do nothing where no bus (or no such service) exists.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class CRkQtDesktopSession final : public QObject {
public:
    explicit CRkQtDesktopSession(QObject* parent = nullptr);
    ~CRkQtDesktopSession() override;
    CRkQtDesktopSession(const CRkQtDesktopSession&) = delete;
    CRkQtDesktopSession& operator=(const CRkQtDesktopSession&) = delete;

    // Asks for the inhibitor (`why` is what the session's sleep dialog shows).
    void HoldAwake(const QString& why);
    // Lets the session sleep again; also when the inhibitor's answer is still to come.
    void Release();
    bool Holding() const;
    // A desktop notification with the product's name as its sender.
    void Notify(const QString& summary, const QString& body);

private:
    struct State;
    std::shared_ptr<State> m_state;  // shared with the answers still to come
};
