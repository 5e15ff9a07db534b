#pragma once

#include "core/widgets/key_finder.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QSizeF>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtPageViewState;
class MirtStickerAnimation;
class MirtTimelineView;
class QPushButton;

// What the bubble hands to the text of one message.
struct MessageTextInput {
    QString text;       // with the "[表情]" placeholders of the inline emojis
    QString storageId;  // empty while the message exists only locally
    bool highlighted = false;
    QList<MirtMention> mentions;
    QList<MirtInlineEmojiRef> inlineEmojis;
    QList<MirtZavoRef> zavoRefs;
    std::optional<qint64> myUserId;
    QColor textColor;
    QColor mentionColor;
    QColor linkColor;
    bool struck = false;      // the message's to-do is done
    bool selectable = false;  // desktop layout
    QString zavoBase;         // the project system's web address
};

// Opens the message's menu; the position is in the context widget's coordinates.
using MessageTextMenuFn = std::function<void(QWidget* context, QPoint position)>;

struct MessageTextServices {
    MirtUrlOpenerFn openUrl;
    std::shared_ptr<MirtImageFactory> images;
    std::shared_ptr<MirtPageViewState> pageState;  // may be empty: nothing is remembered
    MessageTextMenuFn openMenu;
    MirtClock* clock = nullptr;  // times touch and stylus long presses; the system clock when none
};

// The rich text run: read-only, sized to its document, links by index so that no address of a
// message ever reaches the document as markup. Inline emojis are painted as keyed images.
class MessageTextBody final : public QTextBrowser, public KeyedHitMap {
    Q_OBJECT
public:
    explicit MessageTextBody(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Document positions of the emoji images by their start offset in the message.
    void setEmojiPositions(QHash<qint64, int> positions) { _emojiPositions = std::move(positions); }

    std::optional<QRect> rectOf(const QString& key) const override;
    QStringList keys() const override;

Q_SIGNALS:
    void menuRequested(QPoint position);  // nothing selected

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void forgetMeasures();
    QTextDocument& measure() const;

    QHash<qint64, int> _emojiPositions;
    // Layouts asked for again and again while rows are measured: the text's height by widget
    // width and its unwrapped width, kept until the text, the font or the style changes.
    mutable QHash<int, int> _heightByWidth;
    mutable std::optional<int> _idealWidth;
    mutable std::unique_ptr<QTextDocument> _measure;
};

class MessageText final : public QWidget {
    Q_OBJECT
public:
    MessageText(MessageTextInput input, MessageTextServices services, QWidget* parent = nullptr);

    // The bubble's new inputs: a new text folds anew, a new id reads its remembered state, and
    // becoming the jump target expands.
    void setInput(MessageTextInput input);
    const MessageTextInput& input() const { return _input; }

    bool isExpanded() const { return _expanded; }
    bool isFolded() const { return _foldHead.has_value() && !_expanded; }
    void toggle();

    MessageTextBody* body() const { return _body; }
    // The plain text shown now (the head and "…" while folded).
    QString shownText() const;
    // The targets of the links in the order they appear.
    const QList<QUrl>& linkTargets() const { return _targets; }

    static QString storageKey(const QString& storageId);

private:
    void rebuild();
    void openLink(const QUrl& anchor);
    bool readExpanded() const;
    void writeExpanded(bool value);
    void expandKeepingTop();
    void loadEmoji(const QString& url);
    static QCoro::Task<void> fetchEmoji(QPointer<MessageText> self, std::shared_ptr<MirtImageFactory> images,
                                        QString url);
    void takeEmoji(const QString& url, const MirtFactoryPicture& picture);
    void showEmojiFrame(const QString& url, const QImage& frame);
    static QCoro::Task<void> holdTop(QPointer<MessageText> self, QPointer<MirtTimelineView> list,
                                     int oldTop);

    MessageTextInput _input;
    MessageTextServices _services;
    std::optional<QString> _foldHead;
    bool _expanded = false;
    MessageTextBody* _body = nullptr;
    QPushButton* _toggle = nullptr;
    QList<QUrl> _targets;
    QHash<QString, QImage> _emojiImages;  // by sticker address
    QSet<QString> _emojiTried;
    QSet<QString> _emojiFailed;
    QHash<QString, MirtStickerAnimation*> _emojiAnimations;  // by sticker address
    QMultiHash<QString, QUrl> _emojiResources;               // the document's images of each address
    QHash<QString, QSizeF> _emojiBoxes;                      // the box each address is drawn in
    bool _menuPending = false;
};
