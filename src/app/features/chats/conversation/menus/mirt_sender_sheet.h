#pragma once

#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

// What the sender sheet offers, in its order.
enum class MirtSenderAction { chat, voiceCall, videoCall };

// The sheet's content: the sender's avatar and name, then the offered actions.
class MirtSenderActionSheet final : public QWidget {
    Q_OBJECT
public:
    MirtSenderActionSheet(const std::optional<QString>& avatar, const QString& name, bool mayCall, bool mayMessage,
                          QWidget* parent = nullptr);

Q_SIGNALS:
    void chosen(MirtSenderAction action);
};

// The sheet over the context's window; none when dismissed, and none at once without showing
// anything when neither calling nor messaging is possible.
QCoro::Task<std::optional<MirtSenderAction>> showMirtSenderActionSheet(QWidget* context, std::optional<QString> avatar,
                                                                       QString name, bool mayCall, bool mayMessage);

// A progress indicator over the context's window (key "senderActionBusy") that lets clicks through;
// the answer hides it the first time it is called.
std::function<void()> mirtShowBusy(QWidget* context);

struct MirtSenderTap {
    qint64 userId = 0;
    QString name;                         // as written on the message
    std::optional<QString> avatar;        // from the room's members
    std::optional<qint64> directRoomId;   // the current room, when it is a direct one
    bool push = false;                    // the pane stands as a page of its own
    // Goes to the room (push or replace, as asked).
    std::function<void(qint64 roomId, bool push)> navigate;
    // Starts the call the sheet asked for in the room; without it the sheet offers no calls.
    std::function<QCoro::Task<void>(qint64 roomId, bool video)> startCall;
};

// Tapping the avatar of another person's message: the sheet, then the direct room with them
// (created when needed) and, for a call, the call there.
QCoro::Task<void> mirtOnSenderAvatarTap(QWidget* context, ProviderContainerHandle container, MirtSenderTap tap);

// The pane's single-flight around the flow: a tap while one runs is ignored.
class MirtSenderTapGate final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool running() const { return _running; }
    QCoro::Task<void> tap(QWidget* context, ProviderContainerHandle container, MirtSenderTap tap);

private:
    bool _running = false;
};
