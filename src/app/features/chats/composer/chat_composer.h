#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chats/composer/composer_host.h"
#include "features/chats/composer/composer_lookups.h"
#include "features/chats/composer/composer_text.h"
#include "features/chats/composer/composer_voice.h"

#include <QCoro/QCoroTask>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class ComposerAttachments;
class ComposerBuzz;
class ComposerElidedLabel;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

enum class ComposerPanel { none, emoji, sticker };

// The input area under one room's timeline: a frame around its parts — the text with its field
// (ComposerText), the mention and project-item menus (ComposerLookups), files and the attach menu
// (ComposerAttachments), voice messages (ComposerVoice) and send-and-buzz (ComposerBuzz). The
// frame itself draws the reply bar, the locked bar and the emoji and sticker panels below, and
// tells the parts of new params. What was typed lives only as long as the composer.
class ChatComposer final : public QWidget, private ComposerHost {
    Q_OBJECT
public:
    ChatComposer(ProviderContainer& container, MirtClock& clock, ChatComposerParams params,
                 QWidget* parent = nullptr);
    ~ChatComposer() override;

    const ChatComposerParams& params() const override { return _params; }
    void setParams(ChatComposerParams params);

    void focusInput() override;
    // Takes the focus away from the field, then closes an open panel.
    void dismissInput();
    void insertMention(const ChatMemberOption& member);

    MirtEmojiTextEditingController& controller() const;
    ComposerPanel panel() const { return _panel; }
    const QList<MirtMention>& mentions() const;
    const QList<MirtZavoRef>& zavoRefs() const;
    bool bridgeHintShown() const;
    // A failed draft kept aside because the user had typed meanwhile.
    bool hasParkedDraft() const;
    void togglePanel(ComposerPanel panel);
    void sendText();
    void sendSticker(const MirtStickerRef& sticker);
    // Puts the sticker at the caret as an inline emoji; a 31st is refused with a notice.
    void insertInlineEmoji(const MirtStickerRef& sticker);

    // ---- attachments, paste and voice ----
    // Sends files as messages (see ComposerAttachments::sendAttachments).
    QCoro::Task<bool> sendAttachments(QList<ChatLocalAttachment> attachments);
    // An attach-menu value: "paste" pastes the clipboard's image, "image" and "file" pick files.
    void attach(const QString& value);
    void openAttachMenu();
    // Control+V: the clipboard's image is sent unless the clipboard holds text.
    void pasteImage();
    // The microphone button: starts a recording, or stops and sends the running one.
    void toggleRecord();
    void cancelRecord();
    bool recording() const;
    static constexpr qint64 kRecordTickMs = ComposerVoice::kRecordTickMs;
    static constexpr qint64 kMinRecordMs = ComposerVoice::kMinRecordMs;

    // ---- send-and-buzz and polls ----
    bool canBuzz() const;
    void sendAndBuzz();
    void createPoll();

    static constexpr qint64 kTypingIntervalMs = ComposerText::kTypingIntervalMs;
    static constexpr qint64 kZavoDebounceMs = ComposerLookups::kZavoDebounceMs;
    static constexpr int kMaxLines = ComposerText::kMaxLines;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // ComposerHost
    QWidget* view() override { return this; }
    ProviderContainerHandle container() const override { return _container; }
    MirtHandle<MirtClock> clock() const override { return _clock; }
    std::shared_ptr<MirtComposerSender> sender() const override;
    void showNotice(const QString& text) override;
    void refresh() override { render(); }
    std::optional<MirtMessageView> replyForSend() const override;
    void markReplyUsed(const QString& messageId) override { _usedReplyId = messageId; }

    void build();
    void render();
    void renderReplyBar();
    void restyle();
    void onChanged();
    bool onEscape();
    void closePanel();
    void ensurePanels();
    // Locking closes the lookup and the panel and cancels a recording.
    void onLocked();

    ProviderContainerHandle _container;
    MirtHandle<MirtClock> _clock;
    ChatComposerParams _params;

    // The parts, in the order they are made; each later one may use the earlier ones.
    std::unique_ptr<ComposerText> _text;
    std::unique_ptr<ComposerLookups> _lookups;
    std::unique_ptr<ComposerBuzz> _buzz;
    std::unique_ptr<ComposerAttachments> _attachments;
    std::unique_ptr<ComposerVoice> _voice;

    // Widgets
    QWidget* _lockedBar = nullptr;
    QLabel* _lockedText = nullptr;
    QPushButton* _addFriendButton = nullptr;
    QWidget* _body = nullptr;
    QWidget* _replyBar = nullptr;
    QLabel* _replyTitle = nullptr;
    ComposerElidedLabel* _replySnippet = nullptr;
    QToolButton* _stickerButton = nullptr;
    QToolButton* _screenshotButton = nullptr;
    QToolButton* _emojiButton = nullptr;
    QWidget* _emojiPanel = nullptr;
    int _emojiPanelHeight = 0;
    QColor _emojiPanelScheme;
    QWidget* _stickerPanel = nullptr;

    // State
    ComposerPanel _panel = ComposerPanel::none;
    std::optional<QString> _usedReplyId;
    QColor _styledFor;  // the theme the style sheets were made for
    QColor _background;
};
