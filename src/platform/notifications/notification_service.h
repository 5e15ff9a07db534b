#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

// The desktop's notification server. The server picks the ids; a notification shown with the
// id of one still shown replaces it. A click on a notification's body arrives as the action
// "default"; a notification closed for any reason (expired, dismissed, closed by the app)
// arrives once through the closed handler.
class MirtNotificationService {
public:
    using ActionHandler = std::function<void(quint32 id, const QString& actionKey)>;
    using ClosedHandler = std::function<void(quint32 id)>;

    virtual ~MirtNotificationService() = default;

    // True when the server answered in time; only then is anything shown.
    virtual QCoro::Task<bool> start() = 0;
    // What the server advertises ("body-markup", …); empty before start.
    virtual QStringList capabilities() const = 0;
    // Shows a notification with a click on its body as its action; replacesId 0 for a new one.
    // Gives the server's id; fails when the server refused or did not answer.
    virtual QCoro::Task<quint32> notify(quint32 replacesId, QString title, QString body) = 0;
    // Fails when the server refused or did not answer.
    virtual QCoro::Task<void> close(quint32 id) = 0;

    void setHandlers(ActionHandler onAction, ClosedHandler onClosed) {
        _onAction = std::move(onAction);
        _onClosed = std::move(onClosed);
    }

protected:
    void actionInvoked(quint32 id, const QString& actionKey) const {
        if (_onAction) _onAction(id, actionKey);
    }
    void closed(quint32 id) const {
        if (_onClosed) _onClosed(id);
    }

private:
    ActionHandler _onAction;
    ClosedHandler _onClosed;
};

// A server in memory, for tests and for running without a session bus: what it shows stays in
// `shown`; the test clicks and dismisses through invoke and dismiss.
class InMemoryNotificationService final : public MirtNotificationService {
public:
    struct Shown {
        QString title;
        QString body;
        bool operator==(const Shown&) const = default;
    };

    bool available = true;
    bool failNotify = false;
    bool failClose = false;
    QStringList advertised;
    QHash<quint32, Shown> shown;
    int notifyCalls = 0;

    QCoro::Task<bool> start() override;
    QStringList capabilities() const override { return _started ? advertised : QStringList(); }
    QCoro::Task<quint32> notify(quint32 replacesId, QString title, QString body) override;
    QCoro::Task<void> close(quint32 id) override;

    // A click on the body (action "default") or another action key.
    void invoke(quint32 id, const QString& actionKey = QStringLiteral("default"));
    // The user dismissed it.
    void dismiss(quint32 id);

private:
    bool _started = false;
    quint32 _nextId = 1;
};
