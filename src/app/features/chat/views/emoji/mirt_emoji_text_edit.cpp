/*
 * Draws a chat input field in which private-use characters show as sticker pictures. Text and
 * selection live twice, in the QTextDocument and in the controller: pullFromController copies one
 * way, pushToController the other, and _syncing stops a signal raised during one copy from
 * starting the opposite one. Three places must agree on a picture's box: the highlighter hides the
 * glyph and widens its advance, emojiRect computes the box in that gap, and paintEvent draws there
 * after Qt has painted the text. Pictures not yet cached are fetched by a coroutine that ends by
 * asking for a repaint.
 */
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"

#include "core/config/theme/app_theme.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>

#include <utility>

using namespace Qt::StringLiterals;

// Gives each emoji unit the room of its picture (the glyph itself is not drawn) and paints the
// marked ranges.
class MirtEmojiHighlighter final : public QSyntaxHighlighter {
public:
    // The document becomes the highlighter's parent and deletes it, so the editor keeps a plain
    // pointer.
    MirtEmojiHighlighter(MirtEmojiTextEdit& edit) : QSyntaxHighlighter(edit.document()), _edit(edit) {}

protected:
    void highlightBlock(const QString& text) override {
        // Mark ranges count from the start of the whole text, while setFormat counts from the
        // start of the block. With a block at 4 holding 5 characters, the range 6..12 becomes
        // 2..5, so 3 characters are formatted.
        const qsizetype base = currentBlock().position();
        const auto& controller = _edit.controller();
        const auto& colors = AppTheme::of(&_edit).colors;
        QColor markBack = colors.primary;
        markBack.setAlphaF(0.2f);
        for (const auto& [start, end] : controller.markRanges()) {
            const qsizetype from = std::max<qsizetype>(start - base, 0);
            const qsizetype to = std::min<qsizetype>(end - base, text.size());
            if (from >= to) continue;
            QTextCharFormat mark;
            mark.setBackground(markBack);
            mark.setFontWeight(600);
            setFormat(int(from), int(to - from), mark);
        }
        const QFont font = _edit.font();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            if (!controller.isEmojiUnit(unit)) continue;
            const auto sticker = controller.registry().lookup(unit);
            // Starts from the format already set at this character, so an emoji inside a marked
            // range keeps the mark's background. This is why the marks are applied first.
            QTextCharFormat emoji = format(int(i));
            emoji.setForeground(Qt::transparent);
            const qreal glyph = QFontMetricsF(font).horizontalAdvance(QChar(unit));
            emoji.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // The spacing is added to the glyph's own advance, so the glyph is subtracted: for a
            // 19.2 wide picture and a 10 wide glyph it is 11.2, giving 21.2 in all. The extra 2
            // leaves one pixel on each side, and emojiRect skips the left one.
            emoji.setFontLetterSpacing(mirtInlineEmojiWidth(*sticker, _edit.emojiHeight()) - glyph + 2);
            setFormat(int(i), 1, emoji);
        }
    }

private:
    MirtEmojiTextEdit& _edit;
};

// A size given in points is turned into pixels at 96 dpi: 12 pt gives 16, and with the default
// factor a line of 24. A requested factor of 1.0 is raised to 1.2, giving 19.2.
qreal mirtComposerStrut(const QFont& font, std::optional<qreal> height) {
    const qreal size = font.pixelSize() > 0 ? font.pixelSize() : (font.pointSizeF() > 0 ? font.pointSizeF() * 4 / 3 : 16);
    return size * std::max<qreal>(height.value_or(1.5), 1.2);
}

MirtEmojiTextEdit::MirtEmojiTextEdit(MirtEmojiTextEditingController& controller,
                                     std::shared_ptr<MirtImageFactory> images, QWidget* parent)
    : QTextEdit(parent), _controller(controller), _images(std::move(images)) {
    setAcceptRichText(false);
    // Must exist before the first pull, which rehighlights. The signals are connected after that
    // pull, so the initial fill is not pushed back.
    _highlighter = new MirtEmojiHighlighter(*this);
    pullFromController();
    applyStrut();
    connect(&_controller, &MirtEmojiTextEditingController::valueChanged, this, [this] {
        if (!_syncing) pullFromController();
    });
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!_syncing) pushToController();
    });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        if (!_syncing) pushToController();
    });
}

MirtEmojiTextEdit::~MirtEmojiTextEdit() = default;

// For a font sized in pixels this is the same 1.2 that mirtComposerStrut uses as its lowest
// factor, so a picture is no taller than its line. Otherwise QFontInfo supplies the resolved pixel
// size.
qreal MirtEmojiTextEdit::emojiHeight() const {
    const qreal size = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
    return 1.2 * (size > 0 ? size : 16);
}

void MirtEmojiTextEdit::pullFromController() {
    const MirtTextValue& value = _controller.value();
    _syncing = true;
    // setPlainText resets the cursor and the block formats, so it runs only when the text differs,
    // and the line height has to be applied again after it.
    if (toPlainText() != value.text) {
        setPlainText(value.text);
        applyStrut();
    }
    QTextCursor cursor = textCursor();
    const int size = int(value.text.size());
    // A negative offset means the end of the text, and one past the end is cut back to it. With 5
    // characters, start -1 and end 2 give anchor 5 and caret 2; setting the anchor first keeps
    // that backward direction.
    const int anchor = value.selectionStart < 0 ? size : std::clamp(int(value.selectionStart), 0, size);
    const int position = value.selectionEnd < 0 ? size : std::clamp(int(value.selectionEnd), 0, size);
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    // Needed even when the text is the same, because the marks or the unit mappings may have
    // changed.
    _highlighter->rehighlight();
    _syncing = false;
    viewport()->update();
}

// Changing block formats makes the document report a change, so callers hold _syncing, except in
// the constructor, where nothing is connected yet.
void MirtEmojiTextEdit::applyStrut() {
    const qreal line = mirtComposerStrut(font());
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(line, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(format);
}

// Runs on text changes and on caret moves alike. The anchor is passed before the position, the
// order in which pullFromController reads them back.
void MirtEmojiTextEdit::pushToController() {
    if (document()->blockCount() > 1) {
        // Without the guard, the format change would signal textChanged and enter this method
        // again. The former value is put back rather than false, so an outer guard survives.
        const bool wasSyncing = std::exchange(_syncing, true);
        applyStrut();
        _syncing = wasSyncing;
    }
    const QTextCursor cursor = textCursor();
    MirtTextValue value{toPlainText(), cursor.anchor(), cursor.position(), -1, -1};
    _syncing = true;
    _controller.setValue(std::move(value));
    // Marks are computed from the controller's text, so formats set while the document was
    // changing came from the old text and are redone now.
    _highlighter->rehighlight();
    _syncing = false;
}

void MirtEmojiTextEdit::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // Line height and the letter spacing of the emoji both derive from the font, so both are
    // recomputed.
    if (event->type() == QEvent::FontChange) {
        const bool wasSyncing = std::exchange(_syncing, true);
        applyStrut();
        _highlighter->rehighlight();
        _syncing = wasSyncing;
    }
}

void MirtEmojiTextEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
        // Edits the controller instead of the document; its valueChanged signal then brings the
        // result back through pullFromController. Backspace with a modifier is left to Qt.
        _controller.setValue(mirtBackspace(_controller.value()));
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

namespace {

// Marks a copy made in an editor of this process, whose emoji units may be pasted as stickers.
constexpr auto kEditEmojiCopyFormat = "application/x-velkin-composer-copy";

}  // namespace

QMimeData* MirtEmojiTextEdit::createMimeDataFromSelection() const {
    QMimeData* data = QTextEdit::createMimeDataFromSelection();
    data->setData(QString::fromLatin1(kEditEmojiCopyFormat),
                  QByteArray::number(QCoreApplication::applicationPid()));
    return data;
}

void MirtEmojiTextEdit::insertFromMimeData(const QMimeData* source) {
    // A missing format yields empty bytes, which never equal the digits of a process id. A copy
    // from another process carries another id and is treated as outside text, since its units
    // belong to a different registry.
    const bool ours = source->data(QString::fromLatin1(kEditEmojiCopyFormat)) ==
                      QByteArray::number(QCoreApplication::applicationPid());
    if (ours || !source->hasText()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    const QString adopted = _controller.adoptOutsideText(source->text());
    // The cursor is fetched after adoption, which may move this text's own stickers to other units
    // and so replace the document's content and cursor. insertText replaces a selection, and
    // textChanged then pushes the result to the controller.
    textCursor().insertText(adopted);
    ensureCursorVisible();
}

std::optional<QRect> MirtEmojiTextEdit::emojiRect(qsizetype offset) const {
    const QString& text = _controller.text();
    if (offset < 0 || offset >= text.size() || !_controller.isEmojiUnit(text[offset].unicode())) {
        return std::nullopt;
    }
    QTextCursor at(document());
    at.setPosition(int(offset));
    const QRect line = cursorRect(at);
    // The isEmojiUnit test above has confirmed the mapping, so the lookup yields a sticker to
    // dereference.
    const auto sticker = _controller.registry().lookup(text[offset].unicode());
    const qreal h = emojiHeight();
    const int w = qRound(mirtInlineEmojiWidth(*sticker, h));
    // Centred on the glyphs of the line, which sit at its top when the line is taller.
    const QFontMetricsF metrics(font());
    // For a line at top 10, 24 high, with glyphs 19 high, the middle is 19.5; a picture 19.2 high
    // then starts at about 10.
    const qreal middle = line.top() + std::min<qreal>(line.height(), metrics.ascent() + metrics.descent()) / 2;
    return QRect(line.left() + 1, qRound(middle - h / 2), w, qRound(h));
}

// Called while painting, so it never waits: a null image means that the picture is still loading,
// has failed or has no url. A url in _pending is not requested again, however many paints pass
// before its load ends.
QImage MirtEmojiTextEdit::pictureOf(const MirtStickerRef& sticker) {
    const QString url = sticker.staticUrl();
    if (url.isEmpty() || !_images) return {};
    if (const auto it = _pictures.constFind(url); it != _pictures.cend()) return *it;
    if (auto hit = _images->cached(QUrl(url), mirtStickerCacheKey(url))) {
        _pictures.insert(url, *hit);
        return *hit;
    }
    if (!_pending.contains(url)) {
        _pending.insert(url);
        mirtSpawn(fetch(this, _images, url), u"composer emoji"_s);
    }
    return {};
}

// Static, with its arguments taken by value, because the editor may be destroyed during the await.
// The QPointer is tested before anything of the editor is touched.
QCoro::Task<void> MirtEmojiTextEdit::fetch(QPointer<MirtEmojiTextEdit> self,
                                           std::shared_ptr<MirtImageFactory> images, QString url) {
    QImage image;
    try {
        auto loading = images->load(QUrl(url), mirtStickerCacheKey(url));
        image = co_await loading;
    } catch (const std::exception&) {
        // Drawn as "[表情]" below; no retry.
    }
    if (!self) co_return;
    // A failed load stores a null image: its presence tells paintEvent to draw the text form, and
    // pictureOf finds it and starts no new load.
    self->_pictures.insert(url, image);
    self->viewport()->update();
}

void MirtEmojiTextEdit::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    QPainter p(viewport());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QString& text = _controller.text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto rect = emojiRect(i);
        if (!rect) continue;
        const QImage picture = pictureOf(*_controller.registry().lookup(text[i].unicode()));
        if (!picture.isNull()) {
            // The picture keeps its proportions within the box: 200x100 in a 20x20 box is drawn
            // 20x10, centred.
            const QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(rect->size()), Qt::KeepAspectRatio);
            p.drawImage(QRectF(QPointF(rect->center()) - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
                        picture);
        } else if (_pictures.contains(_controller.registry().lookup(text[i].unicode())->staticUrl())) {
            QFont f = font();
            f.setPixelSize(std::max(6, rect->height() / 3));
            p.setFont(f);
            p.setPen(AppTheme::of(this).colors.outline);
            p.drawText(*rect, Qt::AlignCenter, u"[表情]"_s);
        }
    }
}

std::optional<QRect> MirtEmojiTextEdit::rectOf(const QString& key) const {
    if (!key.startsWith(u"composerEmoji_"_s)) return std::nullopt;
    bool ok = false;
    // 14 is the length of the prefix, so "composerEmoji_3" asks for offset 3. The offset refers to
    // the current text, so a key goes stale when text before it changes.
    const qsizetype offset = key.mid(14).toLongLong(&ok);
    if (!ok) return std::nullopt;
    const auto rect = emojiRect(offset);
    if (!rect) return std::nullopt;
    // emojiRect answers in viewport coordinates, while the caller gets coordinates of the whole
    // widget, frame included.
    return rect->translated(viewport()->mapTo(this, QPoint(0, 0)));
}

QStringList MirtEmojiTextEdit::keys() const {
    QStringList out;
    const QString& text = _controller.text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (_controller.isEmojiUnit(text[i].unicode())) out.append(u"composerEmoji_"_s + QString::number(i));
    }
    return out;
}
