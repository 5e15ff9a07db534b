/*
 * Draws the text of one message as a rich-text document with mentions, links and inline stickers,
 * and folds long text behind a button. Inputs arrive through the constructor or setInput, which
 * settle the fold head and the expanded flag before rebuild writes the document from scratch.
 * Links enter the document as indexes into a target list that is refilled by the same rebuild, so
 * a click is resolved against the list of the current document. Missing sticker pictures are
 * fetched by coroutines that outlive a destroyed view harmlessly and trigger another rebuild when
 * they finish. The text widget measures itself on a cloned document and drops those measures when
 * the content, font or style changes.
 */
#include "features/chat/views/message/message_text.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/timeline_view.h"
#include "features/chat/logic/chat_links.h"
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/logic/mirt_text_fold.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/message/mirt_page_view_state.h"
#include "features/chat/views/mirt_long_press.h"
#include "foundation/async/spawn.h"

#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextImageFormat>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// Scheme of the document's link anchors. What follows the colon is an index into _targets, as in
// "mirt-link:0" for the first link; openLink ignores other schemes.
constexpr QStringView kLinkScheme = u"mirt-link";
constexpr QStringView kEmojiScheme = u"mirt-emoji";
// Emoji height relative to the base font's pixel size: a 16 pixel font gives 22.4 pixels.
constexpr qreal kEmojiScale = 1.4;

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 scaled by
// 0.7 ends at 0.35.
QColor messageTextWithAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

}  // namespace

// ---- body ----

MessageTextBody::MessageTextBody(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(u"messageTextBody"_s);
    setFrameShape(QFrame::NoFrame);
    // Neither scroll bar may appear, since the widget is given the height of its text through
    // heightForWidth and a bar would take width from the wrapped lines.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click must only emit anchorClicked. If the browser opened links itself it would try to
    // load the private index address as a new document.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // The document is cleared and refilled on each rebuild, so an undo history would only collect
    // old contents.
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setViewportMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, which is how wrapped text gets its full height in a column
    // of any width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Rebuilding edits the document, and this signal is what keeps cached heights from describing
    // the previous text.
    connect(document(), &QTextDocument::contentsChanged, this, &MessageTextBody::forgetMeasures);
}

void MessageTextBody::forgetMeasures() {
    // The three caches go together: the heights and the ideal width were both read from the clone,
    // which is itself a copy of the old content.
    _heightByWidth.clear();
    _idealWidth.reset();
    _measure.reset();
}

QTextDocument& MessageTextBody::measure() const {
    // One copy serves every width asked for; the shown document keeps its own layout width.
    if (!_measure) {
        // The clone is made on first use after a change, so a rebuild that is never measured costs
        // no copy.
        _measure.reset(document()->clone());
        _measure->setDefaultFont(font());
    }
    return *_measure;
}

int MessageTextBody::heightForWidth(int width) const {
    // The cache is keyed by the widget's width, frame included, so a repeated question for the
    // same width does no layout.
    const auto known = _heightByWidth.constFind(width);
    if (known != _heightByWidth.cend()) return *known;
    QTextDocument& copy = measure();
    // The frame is taken off before wrapping and added back to the height. The lower bound of 1
    // matters because a negative text width means no wrapping at all.
    copy.setTextWidth(std::max(1, width - 2 * frameWidth()));
    // Rounded up so that a fractional last line is not cut: a document 40.2 high gives 41 plus the
    // frame.
    const int height = static_cast<int>(std::ceil(copy.size().height())) + 2 * frameWidth();
    _heightByWidth.insert(width, height);
    return height;
}

QSize MessageTextBody::sizeHint() const {
    if (!_idealWidth) {
        QTextDocument& copy = measure();
        copy.setTextWidth(-1);  // unwrapped: the width the text would like
        // Rounded up with one pixel to spare, so text laid out at its own hint does not wrap: 99.2
        // becomes 101 without a frame.
        _idealWidth = static_cast<int>(std::ceil(copy.idealWidth())) + 2 * frameWidth() + 1;
    }
    // The height call sets a new text width on the shared clone. That is harmless here because the
    // ideal width has already been read, and both users set their width before reading.
    return {*_idealWidth, heightForWidth(*_idealWidth)};
}

void MessageTextBody::changeEvent(QEvent* event) {
    // A new font or style changes the line breaks though the text stays the same, so the measures
    // are dropped before the base class reacts.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) forgetMeasures();
    QTextBrowser::changeEvent(event);
}

// Lets the text be squeezed down to 48 pixels and one line before a layout has to stop.
QSize MessageTextBody::minimumSizeHint() const { return {48, fontMetrics().height()}; }

// Turns a key such as "bubbleEmoji_5" into the rectangle of the emoji that starts at offset 5 of
// the message. Foreign keys, malformed numbers and emojis not in the current document, such as
// those in a folded part, give no rectangle.
std::optional<QRect> MessageTextBody::rectOf(const QString& key) const {
    if (!key.startsWith(u"bubbleEmoji_"_s)) return std::nullopt;
    bool ok = false;
    // 12 is the length of the "bubbleEmoji_" prefix checked above.
    const qint64 offset = key.sliced(12).toLongLong(&ok);
    if (!ok || !_emojiPositions.contains(offset)) return std::nullopt;
    QTextCursor cursor(document());
    cursor.setPosition(_emojiPositions.value(offset));
    const QRect start = cursorRect(cursor);
    // An inserted image takes one document position, so the carets before and after it mark its
    // left and right edges.
    cursor.setPosition(_emojiPositions.value(offset) + 1);
    const QRect end = cursorRect(cursor);
    // The caret spans the line; the image sits at its bottom.
    const int height = end.height();
    // Caret rectangles are in viewport coordinates; the shift brings them into those of the widget
    // itself.
    return QRect(QPoint(start.left(), end.bottom() - height + 1), QPoint(end.left(), end.bottom()))
        .translated(viewport()->pos());
}

QStringList MessageTextBody::keys() const {
    QStringList out;
    for (auto it = _emojiPositions.cbegin(); it != _emojiPositions.cend(); ++it) {
        out.append(u"bubbleEmoji_"_s + QString::number(it.key()));
    }
    return out;
}

void MessageTextBody::contextMenuEvent(QContextMenuEvent* event) {
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        // Without selectable text the event is left to the parent widgets, which may have a menu
        // of their own.
        event->ignore();
        return;
    }
    if (textCursor().hasSelection()) {
        // The toolkit's own entries; the view adds none.
        QMenu* menu = createStandardContextMenu(event->pos());
        menu->setObjectName(u"textSelectionMenu"_s);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        return;
    }
    Q_EMIT menuRequested(event->pos());
}

// ---- message text ----

MessageText::MessageText(MessageTextInput input, MessageTextServices services, QWidget* parent)
    : QWidget(parent), _input(std::move(input)), _services(std::move(services)) {
    setObjectName(u"messageText"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _body = new MessageTextBody(this);
    layout->addWidget(_body);
    connect(_body, &QTextBrowser::anchorClicked, this, &MessageText::openLink);
    connect(_body, &MessageTextBody::menuRequested, this, [this](QPoint at) {
        // Several requests of one pass of the event loop open one menu.
        if (_menuPending) return;
        _menuPending = true;
        // Mapped now rather than in the timer, so the point belongs to the layout in which the
        // click happened.
        const QPoint local = _body->mapTo(this, at);
        // The zero timer runs after the current event is done. With this object as its context it
        // is dropped if the view is destroyed first, and visibility is checked again because the
        // row may have been hidden meanwhile.
        QTimer::singleShot(0, this, [this, local] {
            _menuPending = false;
            if (_services.openMenu && isVisible()) _services.openMenu(this, local);
        });
    });
    // Touch and stylus have no secondary button: holding the text opens the message's menu.
    new MirtLongPress(_body->viewport(), _services.clock ? *_services.clock : MirtClock::system(), [this](QPoint at) {
        if (_input.selectable && _services.openMenu && isVisible()) {
            _services.openMenu(this, _body->viewport()->mapTo(this, at));
        }
    });

    // Order matters here: rebuild asks isFolded, which needs both the fold head and the expanded
    // flag.
    _foldHead = mirtTextFoldHead(_input.text);
    // The jump target starts open without remembering it.
    _expanded = _input.highlighted || readExpanded();
    rebuild();
}

QString MessageText::storageKey(const QString& storageId) {
    // An empty id yields an empty key, which readExpanded and writeExpanded take as nothing to
    // remember. All local messages would otherwise share one entry.
    return storageId.isEmpty() ? QString() : u"mirtTextExpanded_"_s + storageId;
}

bool MessageText::readExpanded() const {
    const QString key = storageKey(_input.storageId);
    if (key.isEmpty() || !_services.pageState) return false;
    const auto value = _services.pageState->value(key);
    // A stored value of another type counts as folded instead of being converted.
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

void MessageText::writeExpanded(bool value) {
    const QString key = storageKey(_input.storageId);
    if (key.isEmpty() || !_services.pageState) return;
    _services.pageState->setValue(key, value);
}

void MessageText::setInput(MessageTextInput input) {
    // The comparisons must come before the move, which overwrites the old input.
    const bool textChanged = input.text != _input.text;
    const bool idChanged = input.storageId != _input.storageId;
    const bool wasHighlighted = _input.highlighted;
    _input = std::move(input);
    if (textChanged) _foldHead = mirtTextFoldHead(_input.text);
    if (idChanged) _expanded = readExpanded();
    // Reacts only to the change into highlighted, so a reader who folds the jump target again is
    // not overruled by the next input. It comes after the remembered state was read and therefore
    // wins over it. The early return is right because expanding rebuilds already.
    if (_input.highlighted && !wasHighlighted && !_expanded) {
        writeExpanded(true);
        expandKeepingTop();
        return;
    }
    rebuild();
}

void MessageText::toggle() {
    if (_expanded) {
        // Folding again does not scroll.
        _expanded = false;
        rebuild();
        writeExpanded(false);
        return;
    }
    writeExpanded(true);
    expandKeepingTop();
}

// Expands the text while keeping its top edge where the reader sees it. The old top is measured
// before the rebuild and handed to holdTop, which corrects the list's offset once the new heights
// are laid out. Outside a timeline, or while hidden, the text just expands.
void MessageText::expandKeepingTop() {
    MirtTimelineView* list = nullptr;
    for (QWidget* w = parentWidget(); w && !list; w = w->parentWidget()) {
        list = qobject_cast<MirtTimelineView*>(w);
    }
    const bool placed = list && isVisible() && testAttribute(Qt::WA_WState_Created);
    // Measured relative to the list's viewport, so moving the window between the two measurements
    // does not count as scrolling.
    const int oldTop = placed ? mapToGlobal(QPoint()).y() - list->viewport()->mapToGlobal(QPoint()).y() : 0;
    _expanded = true;
    rebuild();
    if (placed) mirtSpawn(holdTop(QPointer<MessageText>(this), QPointer<MirtTimelineView>(list), oldTop),
                          u"message text top"_s);
}

// Static with guarded pointers, because the view or the list may be destroyed while it waits;
// after the wait both are checked again before use.
QCoro::Task<void> MessageText::holdTop(QPointer<MessageText> self, QPointer<MirtTimelineView> list,
                                       int oldTop) {
    if (!list) co_return;
    auto frame = list->afterFrame();
    // The rebuild has only requested a new layout. Measured before the next frame, the top would
    // still be the old one and no correction would result.
    co_await frame;
    if (!self || !list || !self->isVisible()) co_return;
    const int newTop = self->mapToGlobal(QPoint()).y() - list->viewport()->mapToGlobal(QPoint()).y();
    // The reversed list grows a row upwards; a larger offset moves the rows down again.
    const qreal target = std::clamp(list->offset() + (oldTop - newTop), qreal(0), list->maxOffset());
    if (target != list->offset()) list->jumpTo(target);
}

QString MessageText::shownText() const { return _body->toPlainText(); }

void MessageText::openLink(const QUrl& anchor) {
    if (anchor.scheme() != kLinkScheme) return;
    bool ok = false;
    // The path of "mirt-link:3" is "3". The range check drops an index that the current target
    // list does not hold.
    const int index = anchor.path().toInt(&ok);
    if (!ok || index < 0 || index >= _targets.size()) return;
    const QUrl target = _targets[index];
    const QString scheme = target.scheme().toLower();
    // Only web pages leave the app from a message.
    if ((scheme != u"http"_s && scheme != u"https"_s) || !_services.openUrl) return;
    mirtSpawn(_services.openUrl(target), u"open link"_s);
}

void MessageText::loadEmoji(const QString& url) {
    // Each sticker is asked for once per view; one that failed shows its fallback text.
    if (!_services.images || url.isEmpty() || _emojiImages.contains(url) || _emojiTried.contains(url)) return;
    // Marked before the fetch starts, so rebuilds during the load, or a second use of the same
    // sticker, do not ask again.
    _emojiTried.insert(url);
    mirtSpawn(fetchEmoji(QPointer<MessageText>(this), _services.images, url), u"inline emoji"_s);
}

// Static, holding the view weakly and the image factory by shared ownership: the load can finish
// after the view is gone, and the result is then dropped.
QCoro::Task<void> MessageText::fetchEmoji(QPointer<MessageText> self, std::shared_ptr<MirtImageFactory> images,
                                          QString url) {
    MirtFactoryPicture picture;
    try {
        auto loading = images->loadPicture(QUrl(url), mirtStickerCacheKey(url));
        picture = co_await loading;
    } catch (const std::exception&) {
        // A sticker that cannot be had is no error of the message: its fallback text shows.
    }
    if (!self) co_return;
    // An exception and an empty picture end the same way, since the picture is still null after a
    // throw. Marking it failed makes the rebuild draw the fallback instead of the blank
    // placeholder.
    if (picture.image.isNull()) self->_emojiFailed.insert(url);
    else self->takeEmoji(url, picture);
    self->rebuild();
}

void MessageText::takeEmoji(const QString& url, const MirtFactoryPicture& picture) {
    _emojiImages.insert(url, picture.image);
    // One animation serves all uses of an address and survives rebuilds, so a rebuild does not
    // start it over.
    if (picture.animated.isEmpty() || _emojiAnimations.contains(url)) return;
    // Emojis in a message always play; only the ones in sight spend frames.
    auto* animation = new MirtStickerAnimation(picture.animated, _body->viewport(),
                                               [this, url](const QImage& frame) { showEmojiFrame(url, frame); });
    if (!animation->isValid()) {
        // Unplayable data leaves the still picture stored above in use.
        delete animation;
        return;
    }
    _emojiAnimations.insert(url, animation);
}

void MessageText::showEmojiFrame(const QString& url, const QImage& frame) {
    // An emoji of a folded part has no image in the document to change.
    if (frame.isNull() || !_emojiResources.contains(url)) return;
    QTextDocument* doc = _body->document();
    const QImage fitted = mirtFitEmojiPicture(frame, _emojiBoxes.value(url), devicePixelRatioF());
    // One sticker may occur several times in a message, each under its own resource name, so each
    // of them gets the new frame.
    for (auto it = _emojiResources.constFind(url); it != _emojiResources.cend() && it.key() == url; ++it) {
        doc->addResource(QTextDocument::ImageResource, *it, fitted);
    }
    // The box size is unchanged, so repainting is enough and the cached measures stay valid.
    _body->viewport()->update();
}

// Writes the whole document anew from the input, the fold state and the pictures at hand. It can
// run at any time after the fold head and expanded flag are set, and runs again whenever a sticker
// load ends.
void MessageText::rebuild() {
    const auto& theme = AppTheme::of(this);
    const QFont baseFont = theme.font(AppTextStyle::bodyLarge);
    // A font set in points reports a pixel size of -1; 16 then stands in for it.
    const qreal baseSize = baseFont.pixelSize() > 0 ? baseFont.pixelSize() : 16;
    const bool folded = isFolded();

    QTextDocument* doc = _body->document();
    doc->clear();
    doc->setDefaultFont(baseFont);
    _body->setFont(baseFont);
    // Cleared together with the document, because the anchors written below count from zero again.
    _targets.clear();

    QTextCharFormat base;
    base.setFont(baseFont);
    if (_input.struck) {
        base.setForeground(messageTextWithAlpha(_input.textColor, 0.7));
        base.setFontStrikeOut(true);
    } else {
        base.setForeground(_input.textColor);
    }
    QTextCharFormat link = base;
    link.setForeground(_input.linkColor);
    link.setFontUnderline(true);
    link.setAnchor(true);

    QString shown = _input.text;
    QList<MirtInlineEmojiRef> emojis = _input.inlineEmojis;
    if (folded) {
        // Text and emoji list are cut together, so no emoji refers to a placeholder beyond the
        // shown head.
        auto cut = mirtFoldedInline(_input.text, *_foldHead, _input.inlineEmojis);
        shown = std::move(cut.head);
        emojis = std::move(cut.emojis);
    }

    QTextCursor cursor(doc);
    QHash<qint64, int> emojiPositions;
    _emojiResources.clear();
    _emojiBoxes.clear();
    QStringList missing;  // fetched after the build: a load may answer at once and rebuild
    std::optional<QChar> before;
    const qreal emojiHeight = baseSize * kEmojiScale;
    for (const auto& segment : mirtSplitInlineEmojis(shown, emojis)) {
        if (const auto* emoji = std::get_if<MirtInlineEmojiSegment<MirtInlineEmojiRef>>(&segment)) {
            const MirtStickerRef& sticker = emoji->emoji.sticker;
            // The animated picture when there is one; relative addresses are the back end's.
            const QString url = sticker.displayUrl();
            const qreal emojiWidth = mirtInlineEmojiWidth(sticker, emojiHeight);
            // An address not yet settled is looked up in the cache first, so a known sticker
            // appears in this very build. Without an address or a factory it fails at once;
            // otherwise it is left for loading after the build.
            if (!_emojiImages.contains(url) && !_emojiFailed.contains(url)) {
                if (auto hit = _services.images ? _services.images->cachedPicture(QUrl(url), mirtStickerCacheKey(url))
                                                : std::nullopt) {
                    takeEmoji(url, *hit);
                } else if (url.isEmpty() || !_services.images) {
                    _emojiFailed.insert(url);
                } else {
                    missing.append(url);
                }
            }
            // Named by the start offset rather than the address, so two uses of one sticker remain
            // separate resources.
            const QUrl name(kEmojiScheme.toString() + u":"_s + QString::number(emoji->emoji.start));
            QImage picture = _emojiImages.value(url);
            if (const auto* animation = _emojiAnimations.value(url)) {
                // A playing sticker continues from its current frame instead of jumping back to
                // the still picture.
                if (const QImage frame = animation->currentFrame(); !frame.isNull()) picture = frame;
            }
            if (picture.isNull() && _emojiFailed.contains(url)) {
                picture = mirtInlineEmojiFallback(QSizeF(emojiWidth, emojiHeight), theme.colors.outline, baseFont,
                                                  devicePixelRatioF());
            } else if (picture.isNull()) {
                // While loading, a transparent pixel fills the full emoji box set below, so the
                // lines do not move when the picture arrives.
                picture = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
                picture.fill(Qt::transparent);
            } else {
                picture = mirtFitEmojiPicture(picture, QSizeF(emojiWidth, emojiHeight), devicePixelRatioF());
            }
            doc->addResource(QTextDocument::ImageResource, name, picture);
            _emojiResources.insert(url, name);
            _emojiBoxes.insert(url, QSizeF(emojiWidth, emojiHeight));
            QTextImageFormat image;
            image.setName(name.toString());
            image.setHeight(emojiHeight);
            image.setWidth(emojiWidth);
            image.setVerticalAlignment(QTextCharFormat::AlignBaseline);
            // Taken before the image is inserted, so it is the position in front of it that rectOf
            // expects.
            emojiPositions.insert(emoji->emoji.start, cursor.position());
            cursor.insertImage(image);
            // Tells the link splitter that the next text follows an object and not the start of
            // the message.
            before = QChar(u'\uFFFC');
            continue;
        }
        const auto& run = std::get<MirtInlineTextSegment>(segment);
        for (const auto& part : splitMentions(run.text, _input.mentions)) {
            if (part.mention) {
                if (!part.text.isEmpty()) before = part.text.back();
                QTextCharFormat mention = base;
                mention.setForeground(_input.mentionColor);
                mention.setFontWeight(600);
                const auto* user = part.mention->user();
                // Without a known own user id, only a mention of everyone is given the tinted
                // background.
                const bool me = part.mention->isAll() || (user && _input.myUserId && user->userId == *_input.myUserId);
                if (me) mention.setBackground(messageTextWithAlpha(_input.mentionColor, 0.15));
                cursor.insertText(part.text, mention);
                continue;
            }
            // The character before the run is passed along because mentions and emojis split the
            // text, and the splitter could not see across that cut by itself.
            for (const auto& piece : splitLinks(part.text, before, _input.zavoBase, _input.zavoRefs)) {
                if (!piece.target) {
                    cursor.insertText(piece.text, base);
                    continue;
                }
                QTextCharFormat format = link;
                // The index is the list's size before the append below, so the first link gets 0.
                // Swapping the two would make each anchor point one past its target.
                format.setAnchorHref(kLinkScheme.toString() + u":"_s + QString::number(_targets.size()));
                format.setToolTip(piece.target->toString());
                _targets.append(*piece.target);
                cursor.insertText(piece.text, format);
            }
            if (!part.text.isEmpty()) before = part.text.back();
        }
    }
    if (folded) cursor.insertText(u"…"_s, base);
    // The body is as tall as its text; keep it from scrolling to the end it was built at.
    _body->moveCursor(QTextCursor::Start);
    _body->setEmojiPositions(std::move(emojiPositions));

    // Links stay clickable in both modes. Leaving out selection also makes contextMenuEvent pass
    // the event on.
    _body->setTextInteractionFlags(_input.selectable ? Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                                     : Qt::LinksAccessibleByMouse);
    // Most texts never fold: their button is made only when one does.
    if (_foldHead && !_toggle) {
        _toggle = new QPushButton(this);
        _toggle->setObjectName(u"textFoldToggle"_s);
        _toggle->setFlat(true);
        _toggle->setCursor(Qt::PointingHandCursor);
        _toggle->setMinimumSize(48, 40);
        static_cast<QVBoxLayout*>(layout())->addWidget(_toggle, 0, Qt::AlignLeft);
        connect(_toggle, &QPushButton::clicked, this, &MessageText::toggle);
    }
    if (_toggle) {
        // Once made, the button is kept and merely hidden when a later text does not fold.
        _toggle->setVisible(_foldHead.has_value());
        _toggle->setText(_expanded ? u"收合"_s : u"查看全文"_s);
        _toggle->setFont(theme.font(AppTextStyle::labelLarge));
        const QString sheet = u"QPushButton { border: none; background: transparent; color: %1; padding: 0; "
                              "text-align: left; }"_s.arg(_input.linkColor.name(QColor::HexArgb));
        // Setting a style sheet makes the toolkit restyle the widget, so an unchanged one is not
        // set again.
        if (_toggle->styleSheet() != sheet) _toggle->setStyleSheet(sheet);
    }
    // The new text may need another height; this has the surrounding layouts ask for it again.
    _body->updateGeometry();
    updateGeometry();
    for (const QString& url : missing) loadEmoji(url);
}
