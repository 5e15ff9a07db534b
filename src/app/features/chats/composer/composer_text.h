#pragma once

#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/views/emoji/mirt_emoji_text.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class ComposerHost;
class MirtComposerSender;
class MirtEmojiTextEdit;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QToolButton;
class QWidget;
struct AppThemeData;
struct MirtSendRequest;

// Whether a bridged room warns that its companion service may cut the text: more than 800 code
// points in the sent form (each inline emoji as "[表情]").
bool mirtShowBridgeTruncateHint(MirtRoomType roomType, QStringView messageText);

// The composer's text: the field with its controller, what was typed (mentions and project
// references with it), Enter and sending, the failed draft kept aside, the bridged rooms' hint.
// What a key means to the menus or the panels it asks through ComposerTextKeys.
class ComposerText final : public QObject {
    Q_OBJECT
public:
    struct Draft {
        QString text;
        QList<MirtInlineEmojiRef> emojis;
        QList<MirtMention> mentions;
        QList<MirtZavoRef> zavoRefs;
        std::optional<MirtMessageView> replyTo;
        MirtEmojiSnapshot snapshot;
    };

    // Who else answers keys in the field; each says whether it took the key.
    struct Keys {
        std::function<bool()> escape;
        std::function<bool()> enter;  // after the input method and Shift had their say
        std::function<void()> paste;  // Control+V; the field's own paste runs as well
    };

    // The widgets are made under parent; the frame places them.
    ComposerText(ComposerHost& host, Keys keys, QWidget* parent);
    ~ComposerText() override;

    MirtEmojiTextEditingController& controller() const { return *_controller; }
    MirtEmojiTextEdit* input() const { return _input; }
    QWidget* field() const { return _field; }
    QHBoxLayout* fieldRow() const { return _fieldRow; }
    QWidget* parkedBar() const { return _parkedBar; }
    QLabel* bridgeHintLabel() const { return _bridgeHintLabel; }
    QToolButton* sendButton() const { return _sendButton; }

    qsizetype caret() const;
    bool filled() const;
    const QList<MirtMention>& mentions() const { return _mentions; }
    const QList<MirtZavoRef>& zavoRefs() const { return _zavoRefs; }
    void addMention(MirtMention mention);
    void addZavoRef(const MirtZavoRef& ref);
    void insertMention(const ChatMemberOption& member);
    bool bridgeHintShown() const { return _bridgeHint; }
    bool hasParkedDraft() const { return _parked.has_value(); }

    // After a text change: whether what the frame draws from the text changed.
    bool onChanged();
    void onRoomTypeChanged();

    void sendText();
    void sendSticker(const MirtStickerRef& sticker);
    // A text send is running (its own or send-and-buzz's); another waits for it.
    bool sending() const { return _sendingText; }
    void setSending(bool sending) { _sendingText = sending; }
    // Takes the draft out of the field; none when there is nothing to send.
    std::optional<Draft> takeDraft();
    // Puts a failed draft back, or beside the field when the user typed meanwhile.
    void restoreDraft(Draft draft);
    static MirtSendRequest draftRequest(const Draft& draft);

    void render();
    void restyle(const AppThemeData& theme);
    void fitInputHeight();

    static constexpr qint64 kTypingIntervalMs = 3000;
    static constexpr int kMaxLines = 6;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(QWidget* parent);
    bool onKey(QKeyEvent* event);
    void restoreParkedDraft();
    QList<std::pair<qsizetype, qsizetype>> markRanges(const QString& text);

    static QCoro::Task<void> queueDraft(QPointer<ComposerText> self, std::shared_ptr<MirtComposerSender> sender,
                                        qint64 roomId, Draft draft);
    static QCoro::Task<void> queueSticker(QPointer<ComposerText> self, std::shared_ptr<MirtComposerSender> sender,
                                          qint64 roomId, MirtSendRequest request);

    ComposerHost& _host;
    Keys _keys;
    std::unique_ptr<MirtEmojiTextEditingController> _controller;

    QWidget* _field = nullptr;
    QHBoxLayout* _fieldRow = nullptr;
    MirtEmojiTextEdit* _input = nullptr;
    QWidget* _parkedBar = nullptr;
    QLabel* _bridgeHintLabel = nullptr;
    QToolButton* _sendButton = nullptr;

    QList<MirtMention> _mentions;
    QList<MirtZavoRef> _zavoRefs;
    QString _lastText;
    std::optional<qint64> _lastTypingAtMs;
    bool _bridgeHint = false;
    bool _sendingText = false;
    bool _sendingSticker = false;
    bool _imeComposing = false;
    std::optional<Draft> _parked;
    struct MarkCache {
        QString text;
        qsizetype mentionCount = -1;
        QList<std::pair<qsizetype, qsizetype>> ranges;
    } _markCache;
};
