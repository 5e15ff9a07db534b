/*
 * Builds the inside of a message bubble once, in the MirtMessageContent constructor: an optional
 * reply quote, then a list of body widgets, then one column that holds both. The quote and body
 * are created as children of the content widget, and the layouts place them afterwards, either
 * stacked directly or split between the bubble's colour and a dark band. Whether there is a band
 * is settled first, because the quote's text width, the accent colour and the gaps in the body
 * depend on it. The provider near the top bundles the loaders, openers, player factory and stores
 * that the body hands on to its child widgets. Small painted widgets for the quote, the band and
 * large emojis sit between the two.
 */
#include "features/chat/views/message/message_content.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "features/chat/views/cards/mirt_zavo_cards.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/message/mirt_file_tile.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// One fetcher and loader for the pictures of every bubble of the container.
struct BubbleMediaLoading {
    // Members are initialised in declaration order and the loader is constructed from the fetcher,
    // so the fetcher must stay first; it is then also destroyed last.
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader{fetcher, nullptr};
};

// Both arguments are taken by value so that they live in the coroutine's own frame across the
// await. The locked pointer is a local there too, which keeps the repository alive until its
// request has finished. When the repository is already gone, the exception ends up in the task and
// reaches whoever awaits it.
QCoro::Task<MirtBugReportDetail> bubbleBugDetail(std::weak_ptr<MirtChatRepository> weak, QString messageId) {
    const auto repository = weak.lock();
    if (!repository) throw MirtChatDisposed();
    auto loading = repository->fetchBugReportDetail(std::move(messageId));
    co_return co_await loading;
}

}  // namespace

const Provider<std::shared_ptr<const MirtBubbleServices>> mirtBubbleServicesProvider(
    u"mirtBubbleServicesProvider"_s, [](Ref ref) -> std::shared_ptr<const MirtBubbleServices> {
        auto services = std::make_shared<MirtBubbleServices>();
        services->images = ref.watch(mirtImageProviderFactory);
        auto media = std::make_shared<BubbleMediaLoading>();
        // An aliasing pointer: it points at the loader but shares ownership of the whole struct,
        // so the fetcher lives as long as any copy of mediaLoader does. A plain pointer to the
        // loader would let the struct die at the end of this function.
        services->mediaLoader = std::shared_ptr<MirtImageLoader>(media, &media->loader);
        services->openUrl = ref.watch(mirtUrlOpenerProvider);
        const auto platform = ref.watch(mirtPlatformAdaptersProvider);
        services->makeAudioPlayer = [platform] { return platform->makePlayer(); };
        // Held weakly so that services kept by a bubble do not prolong the repository's life. A
        // detail request made after it has gone fails with MirtChatDisposed.
        const std::weak_ptr<MirtChatRepository> repository = ref.watch(mirtChatRepositoryProvider);
        services->bugDetails = [repository](QString messageId) {
            return bubbleBugDetail(repository, std::move(messageId));
        };
        services->zavoStore = ref.watch(mirtZavoCardStoreProvider);
        return services;
    });

// Attached files rule the large form out, even when the text is nothing but emojis. The text test
// itself is left to mirtIsBigEmojiOnly, which gets the message's inline emojis as well.
bool mirtMessageIsBigEmoji(const MirtMessageView& message) {
    if (message.kind != MirtMessageKind::text || message.isRecalled() || !message.files.isEmpty()) return false;
    return mirtIsBigEmojiOnly(message.text, message.inlineEmojis());
}

// Kinds without a label give an empty string, which mirtReplyQuoteLine tests for. The switch has
// no default, so a compiler that warns about unhandled enumerators will point here when a kind is
// added.
QString mirtReplyKindLabel(MirtMessageKind kind) {
    switch (kind) {
    case MirtMessageKind::image: return u"[圖片]"_s;
    case MirtMessageKind::video: return u"[影片]"_s;
    case MirtMessageKind::audio: return u"[語音]"_s;
    case MirtMessageKind::file: return u"[檔案]"_s;
    case MirtMessageKind::sticker: return u"[貼圖]"_s;
    case MirtMessageKind::taskCard: return u"[任務]"_s;
    case MirtMessageKind::poll: return u"[投票]"_s;
    case MirtMessageKind::text:
    case MirtMessageKind::system:
    case MirtMessageKind::unknown: break;
    }
    return {};
}

// A sticker shows its label alone and its snippet is dropped. Otherwise the parts that are not
// empty are joined by a space: an image with the snippet "hi" gives "[圖片] hi", a text reply gives
// just "hi", and with neither part the line is empty.
QString mirtReplyQuoteLine(const MirtReplyRef& reply) {
    if (reply.kind == MirtMessageKind::sticker) return mirtReplyKindLabel(reply.kind);
    QStringList parts;
    if (const QString label = mirtReplyKindLabel(reply.kind); !label.isEmpty()) parts.append(label);
    if (!reply.snippet.isEmpty()) parts.append(reply.snippet);
    return parts.join(u' ');
}

namespace {

// The bar width is used for painting, for the quote's left margin and for its text width, so the
// text stays clear of the bar when this changes.
constexpr int kQuoteBar = 3;
constexpr int kQuotePadX = 8;
constexpr int kQuotePadY = 5;
// Serves as the gap between large emojis and as the height of the spacers in the body.
constexpr int kBodyGap = 4;
constexpr int kBandPadX = 12;
constexpr int kBandPadY = 8;

struct QuoteColours {
    QColor background, bar, name, line;
};

// Replaces the colour's alpha rather than multiplying it, so a colour that was already translucent
// loses its former value.
QColor contentAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// The quote is a tappable rounded box with a bar on its left edge.
class ReplyQuoteBox final : public QWidget {
public:
    // An empty id means there is no message to jump to: the box then gets no hand cursor and no
    // description, and a click passes to the base class.
    ReplyQuoteBox(QString quotedId, QuoteColours colours, std::function<void(QString)> onTap, QWidget* parent)
        : QWidget(parent), _id(std::move(quotedId)), _colours(colours), _onTap(std::move(onTap)) {
        setObjectName(u"replyQuote_"_s + _id);
        if (!_id.isEmpty()) {
            setCursor(Qt::PointingHandCursor);
            setAccessibleDescription(u"前往原訊息"_s);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(clip, _colours.background);
        // The clip has to be set before the bar is drawn, otherwise the bar's square ends would
        // stick out of the rounded left corners.
        p.setClipPath(clip);
        p.fillRect(QRect(0, 0, kQuoteBar, height()), _colours.bar);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt keeps sending mouse events to the pressed widget while the button is down, so the
        // release may come from outside the box. The position check lets a user cancel a tap by
        // dragging away.
        if (event->button() == Qt::LeftButton && !_id.isEmpty() && rect().contains(event->position().toPoint())) {
            event->accept();
            if (_onTap) _onTap(_id);
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    QString _id;
    QuoteColours _colours;
    std::function<void(QString)> _onTap;
};

// The dark band under a quote; its lower corners follow the bubble's.
class ReplyBand final : public QWidget {
public:
    explicit ReplyBand(QWidget* parent) : QWidget(parent) { setObjectName(u"replyBand"_s); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Only anyone else's reply has a band: its small corner is at the lower left.
        const QRectF r(rect());
        QPainterPath path;
        const qreal big = 16;
        const qreal small = 4;
        // The outline runs clockwise from the top left. The top corners stay square to meet the
        // quote's area without a notch, and each lower corner is a curve whose control point is
        // the corner itself. In a 200 by 50 band the right side stops at y 34 and the curve ends
        // on the bottom edge at x 184.
        path.moveTo(r.topLeft());
        path.lineTo(r.topRight());
        path.lineTo(r.right(), r.bottom() - big);
        path.quadTo(r.bottomRight(), QPointF(r.right() - big, r.bottom()));
        path.lineTo(r.left() + small, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - small));
        path.closeSubpath();
        p.fillPath(path, MirtMessageContent::bandColor());
    }
};

// Up to three large emojis, wrapped at the content width, 4 px apart both ways.
class BigEmojiRow final : public QWidget {
public:
    explicit BigEmojiRow(QWidget* parent) : QWidget(parent) { setObjectName(u"bigEmoji"_s); }

    // Reads each item's current size, so items must be sized before the call. Three items of 64 px
    // in a width of 160 go to x 0 and 68; the third would end at 200, so it wraps to x 0, y 68,
    // and the row becomes 132 by 132. An empty list gives a zero size.
    void place(const QList<QWidget*>& items, int width) {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        int used = 0;
        for (QWidget* item : items) {
            const QSize size = item->size();
            // The x > 0 test keeps the first item of a line in place even when it is wider than
            // the row; without it such an item would wrap and leave an empty line above.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + kBodyGap;
                rowHeight = 0;
            }
            item->move(x, y);
            x += size.width() + kBodyGap;
            // By now x includes the gap after the item, which must not count towards the row's
            // width.
            used = std::max(used, x - kBodyGap);
            rowHeight = std::max(rowHeight, size.height());
        }
        setFixedSize(used, y + rowHeight);
    }
};

QLabel* contentLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Without this QLabel guesses the format, and a name or message that looks like markup would
    // be rendered instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The band's colours are fixed and ignore the theme, so the accent used on it is fixed as well.
QColor MirtMessageContent::bandColor() { return QColor(0x1A, 0x26, 0x30); }
QColor MirtMessageContent::bandAccent() { return QColor(0x8C, 0xCF, 0xFF); }

MirtMessageContent::MirtMessageContent(MirtMessageContentInput input, const MirtBubbleServices& services,
                                       MirtMessageContentActions actions, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _input(std::move(input)), _actions(std::move(actions)), _images(services.images) {
    setObjectName(u"messageContent"_s);
    const auto& theme = AppTheme::of(this);
    const MirtMessageView& view = _input.message.message;
    const bool ownColours = _input.mine;  // the body is never a poll
    QColor accent = ownColours ? theme.colors.onPrimary : theme.colors.primary;
    // Must be set before buildQuote and buildBody run, since both read it. Requiring a reply here
    // also guarantees that the quote exists in the band branch below.
    _band = _input.band && view.replyTo.has_value();
    if (_band) accent = bandAccent();

    QWidget* quote = view.replyTo ? buildQuote(*view.replyTo) : nullptr;
    QList<QWidget*> body = buildBody(services, accent, clock);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // With nothing to show, the widget is pinned to zero size so that it takes no room in the
    // bubble.
    if (!quote && body.isEmpty()) {
        setFixedSize(0, 0);
        return;
    }
    if (_band) {
        // The quote on the bubble's colour, the rest on the band; both as wide as the wider.
        auto* top = new QWidget(this);
        auto* topLayout = new QVBoxLayout(top);
        // The 8 px on the left and right are the 16 that buildQuote takes off its text width when
        // there is a band; change them together.
        topLayout->setContentsMargins(8, 8, 8, 6);
        topLayout->addWidget(quote);
        column->addWidget(top);
        while (!body.isEmpty() && body.first()->property("mirtSpacer").toBool()) delete body.takeFirst();
        // A reply without any body gets no band at all, rather than an empty dark strip.
        if (!body.isEmpty()) {
            auto* band = new ReplyBand(this);
            auto* bandLayout = new QVBoxLayout(band);
            bandLayout->setContentsMargins(kBandPadX, kBandPadY, kBandPadX, kBandPadY);
            bandLayout->setSpacing(0);
            // Adding a child to this layout moves it from the content widget to the band. The left
            // alignment keeps it at its own width, while the band itself is added without
            // alignment and fills the column.
            for (QWidget* child : body) bandLayout->addWidget(child, 0, Qt::AlignLeft);
            column->addWidget(band);
        }
        return;
    }
    // The quote has no alignment, so it stretches to the column's full width, while body items
    // keep their own.
    if (quote) column->addWidget(quote);
    for (QWidget* child : body) column->addWidget(child, 0, Qt::AlignLeft);
}

QWidget* MirtMessageContent::buildQuote(const MirtReplyRef& reply) {
    const auto& theme = AppTheme::of(this);
    const bool dark = theme.brightness == AppBrightness::dark;
    QuoteColours colours;
    // Own messages are tested before the theme's brightness, so their quote takes its shades from
    // the bubble's text colour in light and dark alike. The four values follow the struct's order:
    // background, bar, name, line.
    if (_input.mine) {
        const QColor ink = _input.textColor;
        colours = {contentAlpha(ink, 0.16), contentAlpha(ink, 0.7), ink, contentAlpha(ink, 0.82)};
    } else if (dark) {
        colours = {QColor(0x2C, 0x39, 0x45), QColor(0x7F, 0xB2, 0xD9), QColor(Qt::white), QColor(0xC5, 0xD2, 0xDC)};
    } else {
        colours = {contentAlpha(theme.colors.primaryContainer, 0.75), theme.colors.primary,
                   theme.colors.onPrimaryContainer, contentAlpha(theme.colors.onPrimaryContainer, 0.8)};
    }
    auto* box = new ReplyQuoteBox(reply.id, colours, _actions.quoteTapped, this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kQuoteBar + kQuotePadX, kQuotePadY, kQuotePadX, kQuotePadY);
    layout->setSpacing(1);
    // Takes off the bar, the padding on both sides and the band branch's margins. A content width
    // of 200 leaves 181, or 165 with a band; the floor of 40 keeps very narrow bubbles from
    // getting a tiny or negative width.
    const int textWidth = std::max(40, _input.contentWidth - kQuoteBar - 2 * kQuotePadX - (_band ? 16 : 0));
    // Returns before the name and snippet are put into any label, so neither is present in the
    // widget tree. The box keeps its id and can still be tapped.
    if (_input.quoteFromBlocked) {
        auto* blocked = contentLabel(u"已封鎖的使用者"_s, theme.font(AppTextStyle::bodySmall), colours.line, box);
        blocked->setObjectName(u"replyQuoteBlocked"_s);
        layout->addWidget(blocked);
        return box;
    }
    QFont nameFont = theme.font(AppTextStyle::labelMedium);
    nameFont.setWeight(QFont::DemiBold);
    // QLabel does not shorten text by itself, so the name is cut beforehand, measured in the same
    // font it is drawn with.
    auto* name = contentLabel(QFontMetrics(nameFont).elidedText(reply.senderName, Qt::ElideRight, textWidth),
                              nameFont, colours.name, box);
    name->setObjectName(u"replyQuoteName"_s);
    layout->addWidget(name);
    const QFont lineFont = theme.font(AppTextStyle::bodySmall);
    auto* line = contentLabel(mirtElideLines(mirtReplyQuoteLine(reply), lineFont, textWidth, 2), lineFont,
                              colours.line, box);
    line->setObjectName(u"replyQuoteText"_s);
    layout->addWidget(line);
    return box;
}

QWidget* MirtMessageContent::buildBigEmoji(const QList<MirtInlineEmojiRef>& emojis, const QString& text) {
    auto* row = new BigEmojiRow(this);
    QList<QWidget*> items;
    // Segments that are not emojis, such as text between them, are skipped. The start offset in
    // the object name tells apart two copies of the same emoji.
    for (const auto& segment : mirtSplitInlineEmojis(text, emojis)) {
        const auto* emoji = std::get_if<MirtInlineEmojiSegment<MirtInlineEmojiRef>>(&segment);
        if (!emoji) continue;
        auto* image = new MirtInlineEmojiImage(_images, emoji->emoji.sticker, 64, true, row);
        image->setObjectName(u"bigEmoji_"_s + QString::number(emoji->emoji.start));
        items.append(image);
    }
    row->place(items, _input.contentWidth);
    return row;
}

// Returns the widgets in display order, parented to this widget but not yet in a layout. A sticker
// or a voice message is the whole body and returns early. Otherwise media come first, then file
// tiles, then one of large emojis, text or a bug report card. The list may be empty.
QList<QWidget*> MirtMessageContent::buildBody(const MirtBubbleServices& services, QColor accent, MirtClock& clock) {
    const MirtMessageView& view = _input.message.message;
    QList<QWidget*> out;
    // The gap is a real widget because the body is passed on as a list of widgets; the property
    // lets the constructor recognise it.
    const auto spacer = [&] {
        auto* gap = new QWidget(this);
        gap->setFixedSize(1, kBodyGap);
        gap->setProperty("mirtSpacer", true);
        out.append(gap);
    };
    // With a band the quote sits in its own area, so the first body item needs no gap above it.
    const bool hasQuote = view.replyTo.has_value() && !_band;

    // A recalled message skips this branch even if it still carries a sticker.
    if (const auto sticker = view.isRecalled() ? std::nullopt : view.sticker()) {
        // A content width of 200 gives a side of 160, and one of 60 gives 80.
        const qreal side = std::clamp(_input.contentWidth, 80, 160);
        out.append(new MirtStickerView(services.images, *sticker, side, true, this));
        return out;
    }
    if (view.kind == MirtMessageKind::audio) {
        std::optional<QString> url;
        std::optional<qint64> duration;
        if (!view.files.isEmpty()) {
            url = mirtAbsoluteUrl(view.files.first().url);
            duration = view.files.first().durationMs;
        }
        // Falls back to the local attachment's length when the first file has none or no file is
        // listed yet, so a voice message still being sent can show its duration. Its url stays
        // unset in the latter case.
        if (!duration && !_input.message.attachments.isEmpty()) duration = _input.message.attachments.first().durationMs;
        out.append(new MirtVoicePlayer(url, duration, _input.textColor, services.makeAudioPlayer, clock, this));
        return out;
    }

    QList<MirtFileRef> media;
    QList<MirtFileRef> others;
    for (const auto& file : view.files) {
        (file.kind == MirtFileKind::image || file.kind == MirtFileKind::video ? media : others).append(file);
    }
    QList<ChatLocalAttachment> pendingMedia;
    QList<ChatLocalAttachment> pendingFiles;
    for (const auto& attachment : _input.message.attachments) {
        if (attachment.uploaded) continue;  // the view already lists it among its files
        const MirtFileKind kind = mirtFileKindOfMime(attachment.mime);
        (kind == MirtFileKind::image || kind == MirtFileKind::video ? pendingMedia : pendingFiles).append(attachment);
    }
    // Without a loader the grid is left out, for local pictures as well as for those from the
    // view.
    if ((!media.isEmpty() || !pendingMedia.isEmpty()) && services.mediaLoader) {
        MirtMediaGridParams grid;
        grid.roomId = view.roomId;
        grid.canSend = _input.canSend;
        grid.files = media;
        grid.messageId = view.id;
        grid.canRotate = _input.canRotate;
        // Local previews are passed only while the view lists no media of its own, so the grid
        // gets one source or the other.
        if (media.isEmpty()) grid.local = pendingMedia;
        grid.width = std::clamp(_input.contentWidth, 120, 260);
        grid.roomMedia = services.roomMedia;
        grid.openViewer = services.openViewer;
        out.append(new MirtMediaGrid(std::move(grid), *services.mediaLoader, this));
    }
    for (const auto& file : others) {
        auto* tile = new MirtFileTile(file.name, file.size, mirtAbsoluteUrl(file.url), _input.textColor,
                                      services.openUrl, _input.contentWidth, this);
        tile->setObjectName(u"file_"_s + file.id);
        out.append(tile);
    }
    // Files not yet uploaded have no address, so their tiles get neither a url nor an opener.
    for (const auto& file : pendingFiles) {
        out.append(new MirtFileTile(file.name, file.size, std::nullopt, _input.textColor, {}, _input.contentWidth,
                                    this));
    }

    // Taken before any text is added: true when a quote shares this column or media or tiles
    // precede the text. A message of text alone therefore starts without a gap.
    const bool above = hasQuote || !out.isEmpty();
    const auto card = MirtBugReportCard::of(view);
    // A to-do made only of emojis goes to the text branch instead, because that is where its done
    // state is passed on as a strike.
    if (!view.todo && mirtMessageIsBigEmoji(view)) {
        if (above) spacer();
        // A bug report card replaces the message text, so the text branch requires that there is
        // none.
        out.append(buildBigEmoji(view.inlineEmojis(), view.text));
    } else if (!card && !view.text.isEmpty()) {
        if (above) spacer();
        MessageTextInput text;
        text.text = view.text;
        text.storageId = view.id;
        text.highlighted = _input.highlighted;
        text.mentions = view.mentions;
        text.inlineEmojis = view.inlineEmojis();
        text.zavoRefs = view.zavoRefs;
        text.myUserId = _input.myUserId;
        text.textColor = _input.textColor;
        text.mentionColor = accent;
        text.linkColor = accent;
        text.struck = view.isTodoDone();
        text.selectable = _input.desktop;
        text.zavoBase = services.zavoBase;
        MessageTextServices textServices{services.openUrl, services.images, services.pageState, _actions.openMenu};
        auto* body = new MessageText(std::move(text), std::move(textServices), this);
        // A maximum rather than a fixed width, so a short text can leave the bubble narrow.
        body->setMaximumWidth(_input.contentWidth);
        out.append(body);
        // Cards wait until the message is sent and has an id; a pending or failed message shows
        // its text alone. Polls and stickers get none.
        const bool sent = _input.message.status == ChatSendStatus::sent && !view.id.isEmpty() &&
                          view.kind != MirtMessageKind::sticker && view.kind != MirtMessageKind::poll;
        if (sent && services.zavoStore) {
            MirtZavoCardsInput cards;
            cards.text = view.text;
            cards.width = _input.contentWidth;
            cards.mentions = view.mentions;
            cards.inlineEmojis = view.inlineEmojis();
            cards.zavoRefs = view.zavoRefs;
            cards.zavoBase = services.zavoBase;
            out.append(new MirtZavoCards(std::move(cards), services.zavoStore, services.images, services.openUrl, this));
        }
    } else if (card) {
        if (above) spacer();
        MirtBugReportCardInput bug;
        bug.card = *card;
        bug.messageId = view.id;
        bug.textColor = _input.textColor;
        bug.todoDone = view.isTodoDone();
        bug.mayOpenBoard = _input.mayViewBugReport;
        bug.myUserId = _input.myUserId;
        bug.todoVersion = view.todoVer;
        bug.selectable = _input.desktop;
        // The bugDetails callback leads to bubbleBugDetail, so the view has to cope with a task
        // that ends in MirtChatDisposed.
        auto* report = new MirtBugReportCardView(std::move(bug), services.bugDetails, services.openUrl, this);
        // Its pictures and menu go through the same services as the rest of the bubble.
        report->setImageFactory(services.images);
        report->setMenuCallback(_actions.openMenu);
        report->setMaximumWidth(_input.contentWidth);
        out.append(report);
    }
    return out;
}
