#pragma once

#include "features/chats/conversation/menus/mirt_message_menu.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

class ChatComposer;
class ConversationScroll;
class MirtSenderTapGate;
struct ConversationView;
struct MirtBubbleParams;
struct ChatMessage;

// What the actions ask of the pane they act for.
struct ConversationActionsHooks {
    std::function<void(std::optional<MirtMessageView>)> setReplyTo;
    // A message to show: the pane announces it and the list jumps to it.
    std::function<void(const QString& messageId)> jumpTo;
    // Another room to show: pushed over this one, or in its place.
    std::function<void(qint64 roomId, bool push)> openRoom;
};

// What the conversation does for one message: the message menu's actions (reply, mention, edit,
// reactions, recall, image saving, to-task, assign, buzz) and the bubble's own controls (the
// failed mark, the quote, reaction chips, the to-do tick, the poll card, the sender's avatar).
// Reads the pane's latest render; dialogs open over host.
class ConversationActions final : public QObject {
    Q_OBJECT
public:
    ConversationActions(QWidget* host, ProviderContainer& container, const ConversationView& view,
                        qint64 roomId, bool standalone, ChatComposer* composer, ConversationScroll* scroll,
                        ConversationActionsHooks hooks);
    ~ConversationActions() override;

    MirtMessageMenuActions menuActions();
    // Reads what the caller set in p before (the quote's blocked mark).
    void fillBubbleActions(MirtBubbleParams& p, const ChatMessage& message);
    // The message's menu at pos in box.
    QCoro::Task<void> openMenu(ChatMessage message, QPointer<QWidget> box, QPoint pos);
    void toast(const QString& text);
    void setStandalone(bool standalone) { _standalone = standalone; }

private:
    enum class PollStep { vote, addOption, close };
    static QCoro::Task<void> react(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                   MirtMessageView message, QString emoji, std::optional<bool> on);
    static QCoro::Task<void> pollAction(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                        QString pollId, PollStep step, QList<QString> options, QString label);
    static QCoro::Task<void> toggleTodo(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                        MirtMessageView message, bool done);
    static QCoro::Task<void> recall(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                    MirtMessageView message);
    static QCoro::Task<void> saveImages(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                        QList<MirtFileRef> images);
    static QCoro::Task<void> sendToTask(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                        MirtMessageView message, MirtRoomView room);
    static QCoro::Task<void> buzz(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                  MirtMessageView message, MirtRoomView room);
    static QCoro::Task<void> onFailedTap(QPointer<ConversationActions> self, ChatMessage message);
    static QCoro::Task<void> onAvatarTap(QPointer<ConversationActions> self, qint64 senderId, QString name,
                                         std::optional<QString> avatar);

    QPointer<QWidget> _host;
    ProviderContainerHandle _container;
    const ConversationView& _view;
    const qint64 _roomId;
    bool _standalone;  // a room opened from here goes on top
    QPointer<ChatComposer> _composer;
    QPointer<ConversationScroll> _scroll;
    ConversationActionsHooks _hooks;
    bool _savingImages = false;  // one image save at a time
    MirtSenderTapGate* _senderTaps = nullptr;
};
