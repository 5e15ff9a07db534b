#pragma once

#include "core/widgets/key_finder.h"
#include "features/chat/views/emoji/mirt_emoji_text.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QTextEdit>

#include <memory>

class MirtImageFactory;
class MirtEmojiHighlighter;

// The fixed line height of the composer and the edit field: the font's pixel size (16 when
// unknown) times the larger of the given line height (1.5 when none) and 1.2, so that emoji
// pictures never make a line jump.
qreal mirtComposerStrut(const QFont& font, std::optional<qreal> height = std::nullopt);

// A plain-text editor over an inline-emoji controller: each mapped emoji unit is drawn as its
// sticker at 1.2 times the font size (keyed "composerEmoji_" + its offset), marked ranges are
// highlighted, and backspace removes whole characters. The controller is the text's owner: both
// stay in step whichever side changes.
class MirtEmojiTextEdit : public QTextEdit, public KeyedHitMap {
    Q_OBJECT
public:
    MirtEmojiTextEdit(MirtEmojiTextEditingController& controller, std::shared_ptr<MirtImageFactory> images,
                      QWidget* parent = nullptr);
    ~MirtEmojiTextEdit() override;

    MirtEmojiTextEditingController& controller() const { return _controller; }
    // The sticker's width at the editor's font.
    qreal emojiHeight() const;

    std::optional<QRect> rectOf(const QString& key) const override;
    QStringList keys() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void pullFromController();
    void pushToController();
    void applyStrut();
    std::optional<QRect> emojiRect(qsizetype offset) const;  // viewport coordinates
    QImage pictureOf(const MirtStickerRef& sticker);
    static QCoro::Task<void> fetch(QPointer<MirtEmojiTextEdit> self, std::shared_ptr<MirtImageFactory> images,
                                   QString url);

    MirtEmojiTextEditingController& _controller;
    std::shared_ptr<MirtImageFactory> _images;
    MirtEmojiHighlighter* _highlighter;
    QHash<QString, QImage> _pictures;
    QSet<QString> _pending;
    bool _syncing = false;
};
