/*
 * Draws small preview cards for the project items a chat message refers to and opens an item's
 * page on a click. MirtZavoCards derives lookups from the message once, subscribes to the card
 * store, asks it to load them, and rebuilds its column of MirtZavoCardView widgets when the list
 * of card keys changes. Each card view paints its own frame and text and holds a MirtZavoThumb,
 * which shows a cached or fetched photo and draws the type icon until one is there. The image
 * factory is shared down the chain, and a null one leaves the icons in place.
 */
#include "features/chat/views/cards/mirt_zavo_cards.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/mirt_zavo_lookups.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "foundation/async/spawn.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A card is 48 + 2 * 8 = 64 pixels high; the same two constants place the thumb and the left edge
// of the text, so changing one moves them all together.
constexpr int kZavoThumbSide = 48;
constexpr int kZavoCardPadding = 8;

}  // namespace

// There is no default label, so a compiler that checks switches can report a newly added type. The
// return after the switch covers a value outside the enumerators.
QString mirtZavoTypeIcon(MirtZavoRefType type) {
    switch (type) {
        case MirtZavoRefType::ani: return u"pets"_s;
        case MirtZavoRefType::hiv: return u"home"_s;
        case MirtZavoRefType::tarvex: return u"content_cut"_s;
        case MirtZavoRefType::reimbr: return u"receipt"_s;
        case MirtZavoRefType::officialReceive: return u"description"_s;
    }
    return u"description"_s;
}

// The object name tells which picture is shown: zavoIcon_ plus the key at first, zavoPhoto_ plus
// the key once a photo is set here or in fetch().
MirtZavoThumb::MirtZavoThumb(const MirtZavoCard& card, int side, std::shared_ptr<MirtImageFactory> images,
                             QWidget* parent)
    : QWidget(parent), _card(card) {
    setFixedSize(side, side);
    setObjectName(u"zavoIcon_"_s + card.key);
    setAccessibleName(card.label);
    const auto photo = mirtAbsoluteUrl(card.photoUrl);
    // Without a usable address or an image factory the icon is final and nothing is fetched.
    if (!photo || photo->isEmpty() || !images) return;
    const QUrl url(*photo);
    // A cache hit is taken at once, so the very first paint already shows the photo and no
    // coroutine is started.
    if (auto hit = images->cached(url, cacheKey(card))) {
        _photo = *hit;
        setObjectName(u"zavoPhoto_"_s + card.key);
        return;
    }
    mirtSpawn(fetch(QPointer<MirtZavoThumb>(this), std::move(images), url, cacheKey(card)), u"zavo photo"_s);
}

// The type is part of the key because the number alone need not be unique across types: id 7 of
// two types gives two keys that differ in the middle part.
QString MirtZavoThumb::cacheKey(const MirtZavoCard& card) {
    return u"zavo_"_s + mirtZavoInfo(card.type).wireText() + u"_"_s + QString::number(card.id);
}

// Static, with its arguments taken by value: the coroutine can outlive the widget, so it owns
// copies of the address and key, keeps the factory alive through its shared pointer, and reaches
// the widget only through the QPointer.
QCoro::Task<void> MirtZavoThumb::fetch(QPointer<MirtZavoThumb> self, std::shared_ptr<MirtImageFactory> images,
                                       QUrl url, QString key) {
    QImage image;
    try {
        auto loading = images->load(url, key);
        image = co_await loading;
    } catch (const std::exception&) {
        // The type icon stays; a missing photo is no error of the message.
    }
    // The widget may have been destroyed during the await, so self is tested before any member is
    // touched. A failed load arrives here as a null image and changes nothing.
    if (!self || image.isNull()) co_return;
    self->_photo = image;
    self->setObjectName(u"zavoPhoto_"_s + self->_card.key);
    self->update();
}

void MirtZavoThumb::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    p.setClipPath(clip);
    if (!_photo.isNull()) {
        // The photo is scaled to cover the square and the overflow is clipped evenly. A 100x50
        // photo in a 48 pixel thumb becomes 96x48 and is drawn at x = (48 - 96) / 2 = -24.
        const QSize scaled = _photo.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.drawImage(target, _photo);
        return;
    }
    p.fillRect(rect(), theme.colors.surfaceContainerHighest);
    // The icon takes half the side and is centred: 24 pixels at offset 12 in a 48 pixel thumb.
    const int icon = width() / 2;
    p.drawPixmap(QRect((width() - icon) / 2, (height() - icon) / 2, icon, icon),
                 MirtIcons::pixmap(mirtZavoTypeIcon(_card.type), icon, theme.colors.onSurfaceVariant,
                                   devicePixelRatioF()));
}

MirtZavoCardView::MirtZavoCardView(const MirtZavoCard& card, int width, std::shared_ptr<MirtImageFactory> images,
                                   MirtUrlOpenerFn openUrl, QString zavoBase, QWidget* parent)
    : QWidget(parent), _card(card), _openUrl(std::move(openUrl)), _zavoBase(std::move(zavoBase)) {
    setObjectName(u"zavoCard_"_s + card.key);
    setAccessibleName(card.label);
    setCursor(Qt::PointingHandCursor);
    // The width is a cap, not a minimum: an input of 300 gives 256, while an input of 200 stays
    // 200.
    setFixedSize(std::min(width, kMaxWidth), kZavoThumbSide + 2 * kZavoCardPadding);
    auto* thumb = new MirtZavoThumb(card, kZavoThumbSide, std::move(images), this);
    thumb->move(kZavoCardPadding, kZavoCardPadding);
}

void MirtZavoCardView::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.colors.outlineVariant, 1));
    p.setBrush(theme.colors.surface);
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // At full width the text starts at 16 + 48 = 64 and has 256 - 64 - 8 = 184 pixels before it is
    // elided.
    const int left = kZavoCardPadding * 2 + kZavoThumbSide;
    const int textWidth = width() - left - kZavoCardPadding;
    QFont labelFont = theme.font(AppTextStyle::bodyMedium);
    labelFont.setWeight(QFont::Medium);
    const QString sub = mirtZavoCardSub(_card);
    const QFontMetrics labelMetrics(labelFont);
    const QFont subFont = theme.font(AppTextStyle::bodySmall);
    const QFontMetrics subMetrics(subFont);
    // Label and subtitle are centred as one block. With line heights of 20 and 16 the block is 36,
    // so the label starts at (64 - 36) / 2 = 14 and the subtitle at 34; without a subtitle the
    // label is centred alone.
    const int block = labelMetrics.height() + (sub.isEmpty() ? 0 : subMetrics.height());
    int y = (height() - block) / 2;
    p.setFont(labelFont);
    p.setPen(theme.colors.onSurface);
    p.drawText(QRect(left, y, textWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               labelMetrics.elidedText(_card.label, Qt::ElideRight, textWidth));
    if (!sub.isEmpty()) {
        y += labelMetrics.height();
        p.setFont(subFont);
        p.setPen(theme.colors.onSurfaceVariant);
        p.drawText(QRect(left, y, textWidth, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   subMetrics.elidedText(sub, Qt::ElideRight, textWidth));
    }
}

void MirtZavoCardView::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the card and released outside does not count as a click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const QUrl url(mirtZavoCardHref(_card, _zavoBase));
    const QString scheme = url.scheme().toLower();
    // Only web addresses reach the opener; an href with another scheme, or with none, is ignored,
    // as is a click when no opener was given.
    if (_openUrl && (scheme == u"http"_s || scheme == u"https"_s)) mirtSpawn(_openUrl(url), u"open zavo card"_s);
}

MirtZavoCards::MirtZavoCards(MirtZavoCardsInput input, std::shared_ptr<MirtZavoCardStore> store,
                             std::shared_ptr<MirtImageFactory> images, MirtUrlOpenerFn openUrl, QWidget* parent)
    : QWidget(parent),
      _input(std::move(input)),
      _store(std::move(store)),
      _images(std::move(images)),
      _openUrl(std::move(openUrl)) {
    setObjectName(u"zavoCards"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(4);
    // The lookups are computed once from the input and stay fixed; later refreshes only ask the
    // store again for the same references.
    _lookups = mirtZavoLookups(_input.text, _input.inlineEmojis, _input.mentions, _input.zavoRefs);
    if (_lookups.isEmpty() || !_store) {
        hide();
        return;
    }
    // The subscription goes with the view, before the store it points into.
    _listening = _store->listen([this] { refresh(); });
    // The load starts after the subscription, so a change it causes is heard. The direct refresh()
    // then shows the cards the store already holds without waiting for a change.
    _store->load(_lookups);
    refresh();
}

QStringList MirtZavoCards::shownKeys() const { return _shown; }

void MirtZavoCards::refresh() {
    const auto cards = mirtZavoVisibleCards(_lookups, [store = _store](const QString& key) { return store->peek(key); });
    QStringList keys;
    for (const auto& card : cards) keys.append(card.key);
    // Only the keys and their order are compared. A store change that leaves them equal keeps the
    // existing views, together with the photos their thumbs have loaded.
    if (keys == _shown) return;
    _shown = keys;
    // takeAt() hands over the layout item but not its widget, so both are released here. The
    // widget goes through deleteLater() because a refresh could run while that card is still
    // handling an event.
    while (auto* item = _layout->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& card : cards) {
        _layout->addWidget(new MirtZavoCardView(card, _input.width, _images, _openUrl, _input.zavoBase), 0,
                           Qt::AlignLeft);
    }
    setVisible(!cards.isEmpty());
}
