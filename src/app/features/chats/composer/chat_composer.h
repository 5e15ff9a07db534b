#pragma once

#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/views/emoji/mirt_emoji_text.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtComposerSender;
class MirtVoiceRecorder;
struct MirtSendRequest;
class MirtEmojiTextEdit;
class ProviderContainer;
class ComposerElidedLabel;
class ComposerMenuList;
class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

enum class ComposerPanel { none, emoji, sticker };

// What the conversation pane decides for its composer; it hands in new ones as they change.
struct ChatComposerParams {
    qint64 roomId = 0;
    MirtRoomType roomType = MirtRoomType::unknown;
    bool locked = false;       // direct room without friendship: the locked bar instead
    bool peerBlocked = false;  // chooses the locked bar's text
    bool readOnly = false;     // the pane hides the composer; nothing takes the focus
    QList<ChatMemberOption> members;  // the other members: mention candidates
    std::optional<MirtMessageView> replyTo;
    std::function<void()> onCancelReply;
    std::function<void()> onSent;
    std::function<void()> onPollSent;
};

// Whether a bridged room warns that its companion service may cut the text: more than 800 code
// points in the sent form (each inline emoji as "[表情]").
bool mirtShowBridgeTruncateHint(MirtRoomType roomType, QStringView messageText);


// The input area under one room's timeline: the growing text field with its buttons, the reply
// bar, the mention and project-item menus above it, the emoji and sticker panels below. What was
// typed lives only as long as the composer.
class ChatComposer final : public QWidget {
    Q_OBJECT
public:
    ChatComposer(ProviderContainer& container, MirtClock& clock, ChatComposerParams params,
                 QWidget* parent = nullptr);
    ~ChatComposer() override;

    const ChatComposerParams& params() const { return _params; }
    void setParams(ChatComposerParams params);

    void focusInput();
    // Takes the focus away from the field, then closes an open panel.
    void dismissInput();
    void insertMention(const ChatMemberOption& member);

    MirtEmojiTextEditingController& controller() const { return *_controller; }
    ComposerPanel panel() const { return _panel; }
    const QList<MirtMention>& mentions() const { return _mentions; }
    const QList<MirtZavoRef>& zavoRefs() const { return _zavoRefs; }
    bool bridgeHintShown() const { return _bridgeHint; }
    // A failed draft kept aside because the user had typed meanwhile.
    bool hasParkedDraft() const { return _parked.has_value(); }
    void togglePanel(ComposerPanel panel);
    void sendText();
    void sendSticker(const MirtStickerRef& sticker);

    // ---- attachments, paste and voice (chat_composer_attach.cpp) ----
    // Sends files as messages: each within its size limit, images in groups of nine and other
    // files alone, the reply target on the first message that is queued. True only when every
    // file was within its limit and every message was queued. The app's own temporary files
    // that are not queued are deleted.
    QCoro::Task<bool> sendAttachments(QList<ChatLocalAttachment> attachments);
    // An attach-menu value: "paste" pastes the clipboard's image, "image" and "file" pick files.
    void attach(const QString& value);
    void openAttachMenu();
    // Control+V: the clipboard's image is sent unless the clipboard holds text.
    void pasteImage();
    // The microphone button: starts a recording, or stops and sends the running one.
    void toggleRecord();
    void cancelRecord();
    bool recording() const { return _recorder != nullptr; }
    static constexpr qint64 kRecordTickMs = 200;
    static constexpr qint64 kMinRecordMs = 800;

    // ---- send-and-buzz, polls and the locked bar (chat_composer_buzz.cpp) ----
    // Whether the attach menu offers "打訊息": not while locked, not without buzz, not with oneself.
    bool canBuzz() const;
    // Sends the typed text and, once the server has it, buzzes the chosen members about it.
    void sendAndBuzz();
    // Opens the poll sheet and queues the poll it gives.
    void createPoll();

    static constexpr qint64 kTypingIntervalMs = 3000;
    static constexpr qint64 kZavoDebounceMs = 200;
    static constexpr int kMaxLines = 6;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Draft {
        QString text;
        QList<MirtInlineEmojiRef> emojis;
        QList<MirtMention> mentions;
        QList<MirtZavoRef> zavoRefs;
        std::optional<MirtMessageView> replyTo;
        MirtEmojiSnapshot snapshot;
    };

    void build();
    void render();
    void renderReplyBar();
    void renderMentionMenu();
    void renderZavoMenu();
    void restyle();
    void fitInputHeight();
    std::shared_ptr<MirtComposerSender> sender() const;
    void showNotice(const QString& text);

    void onChanged();
    bool onKey(QKeyEvent* event);
    std::optional<Draft> takeDraft();
    void restoreDraft(Draft draft);
    void restoreParkedDraft();
    void closePanel();
    void ensurePanels();
    QList<std::pair<qsizetype, qsizetype>> markRanges(const QString& text);
    qsizetype caret() const;

    // Mentions
    QList<MirtMentionCandidate> candidates() const;
    void pickMention(const MirtMentionCandidate& candidate);

    // Project-item lookup
    void updateZavo(const MirtTextValue& value, const std::optional<MentionQuery>& mention);
    void closeZavo();
    void searchZavo();
    MirtZavoRefType zavoEffectiveType() const;
    bool zavoMenuShown() const;
    bool zavoCanRewrite() const;
    void setZavoTab(MirtZavoRefType type);
    void pickZavo(const MirtZavoCard& card);
    void rewriteZavo();
    void applyZavo(const MirtZavoQuery& query, MirtZavoRefType type, const QString& no);

    struct SendOutcome {
        std::exception_ptr error;  // none when queued
    };
    static QCoro::Task<SendOutcome> queueRequest(std::shared_ptr<MirtComposerSender> sender, qint64 roomId,
                                                        MirtSendRequest request);
    static QCoro::Task<void> queueDraft(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                        qint64 roomId, Draft draft);
    static QCoro::Task<void> queueSticker(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                          qint64 roomId, MirtSendRequest request);
    static QCoro::Task<void> runZavoSearch(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                           int generation, MirtZavoRefType type, QString query);

    ProviderContainer& _container;
    MirtClock& _clock;
    ChatComposerParams _params;
    std::unique_ptr<MirtEmojiTextEditingController> _controller;

    // Widgets
    QVBoxLayout* _column = nullptr;
    QWidget* _lockedBar = nullptr;
    QLabel* _lockedText = nullptr;
    QWidget* _body = nullptr;
    QWidget* _mentionMenu = nullptr;
    ComposerMenuList* _mentionList = nullptr;
    QWidget* _zavoMenu = nullptr;
    QWidget* _zavoTabs = nullptr;
    ComposerMenuList* _zavoList = nullptr;
    QLabel* _zavoHint = nullptr;
    QString _mentionRowsShown;
    QString _zavoRowsShown;
    QWidget* _replyBar = nullptr;
    QLabel* _replyTitle = nullptr;
    ComposerElidedLabel* _replySnippet = nullptr;
    QWidget* _parkedBar = nullptr;
    QLabel* _bridgeHintLabel = nullptr;
    QToolButton* _attachButton = nullptr;
    QToolButton* _stickerButton = nullptr;
    QToolButton* _screenshotButton = nullptr;
    QWidget* _field = nullptr;
    MirtEmojiTextEdit* _input = nullptr;
    QToolButton* _emojiButton = nullptr;
    QToolButton* _sendButton = nullptr;
    QToolButton* _micButton = nullptr;
    QWidget* _emojiPanel = nullptr;
    int _emojiPanelHeight = 0;
    QColor _emojiPanelScheme;
    QWidget* _stickerPanel = nullptr;

    // State
    ComposerPanel _panel = ComposerPanel::none;
    QList<MirtMention> _mentions;
    std::optional<MentionQuery> _mentionQuery;
    QString _lastText;
    std::optional<qint64> _lastTypingAtMs;
    bool _bridgeHint = false;
    bool _sendingText = false;
    bool _sendingSticker = false;
    std::optional<QString> _usedReplyId;
    bool _imeComposing = false;
    QColor _styledFor;  // the theme the style sheets were made for
    QColor _background;
    std::optional<Draft> _parked;
    struct MarkCache {
        QString text;
        qsizetype mentionCount = -1;
        QList<std::pair<qsizetype, qsizetype>> ranges;
    } _markCache;

    QList<MirtZavoRef> _zavoRefs;
    std::optional<MirtZavoQuery> _zavoQuery;
    QList<MirtZavoCard> _zavoResults;
    std::optional<MirtZavoRefType> _zavoTab;
    bool _zavoSearching = false;
    int _zavoGeneration = 0;
    bool _zavoDismissed = false;
    MirtTimer _zavoTimer;

    // ---- send-and-buzz, polls and the locked bar ----
    void onLocked();
    static QCoro::Task<void> runSendAndBuzz(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                            qint64 roomId, MirtRoomType roomType, QList<MirtMention> mentions);
    static QCoro::Task<void> runCreatePoll(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                           qint64 roomId);
    static MirtSendRequest draftRequest(const Draft& draft);
    QPushButton* _addFriendButton = nullptr;

    // ---- attachments, paste and voice ----
    void buildRecordBar(QBoxLayout* body);
    void renderRecordBar();
    void restyleRecordBar();
    void startRecord();
    void finishRecord(bool send);
    void afterAttachParams(const ChatComposerParams& old);
    std::optional<MirtMessageView> replyForSend() const;
    static QCoro::Task<bool> runSendAttachments(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                                qint64 roomId, QList<ChatLocalAttachment> attachments);
    static QCoro::Task<void> runAttach(QPointer<ChatComposer> self, QString value);
    static QCoro::Task<void> runKeyPaste(QPointer<ChatComposer> self);
    static QCoro::Task<void> runStartRecord(QPointer<ChatComposer> self, std::shared_ptr<MirtVoiceRecorder> recorder);
    static QCoro::Task<void> runFinishRecord(QPointer<ChatComposer> self, std::shared_ptr<MirtVoiceRecorder> recorder,
                                             bool send, qint64 elapsedMs);
    QWidget* _recordBar = nullptr;
    QLabel* _recordIcon = nullptr;
    QLabel* _recordElapsed = nullptr;
    QLabel* _recordHint = nullptr;
    QPushButton* _cancelRecordButton = nullptr;
    std::shared_ptr<MirtVoiceRecorder> _recorder;
    std::optional<qint64> _recordStartedAt;  // on the injected clock, ms
    MirtTimer _recordTick;
    bool _startingRecord = false;
    bool _attaching = false;
};
