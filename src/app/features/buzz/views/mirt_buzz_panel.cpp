/*
 * Builds the full-window view of one alert and sends the user's answer to the controller. The
 * constructor lays out a black scrolling page with a centred card: avatar, sender, room, label,
 * message box, waiting count and two buttons. Those buttons do nothing until a timer arms the
 * panel; after that a click goes through respond to the controller. The panel does not close
 * itself, as its owner removes it once the alert has ended. The message box computes its own
 * height from its width, so the layouts have to ask again when its picture is dropped.
 */
#include "features/buzz/views/mirt_buzz_panel.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/images/net_image.h"
#include "core/widgets/mirt_elevation.h"
#include "core/widgets/mirt_icons.h"
#include "features/buzz/mirt_buzz_controller_providers.h"
#include "features/call/screens/mirt_call_round_button.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/message/message_content.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/text/text.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
const QColor kBuzzCard(0x1F, 0x23, 0x2A);
const QColor kBuzzAmber(0xFF, 0xB3, 0x00);
const QColor kBuzzBlueGrey(0x54, 0x6E, 0x7A);
const QColor kBuzzGreen(0x2E, 0x9D, 0x4F);
constexpr int kBuzzCardMaxWidth = 400;
constexpr int kBuzzCardShadow = 12;  // the card widget's margin for its painted shadow
constexpr int kBuzzMargin = 24;
constexpr int kBuzzAvatarRadius = 40;
constexpr int kBuzzBadge = 26;
constexpr int kBuzzBoxMaxHeight = 280;
constexpr int kBuzzBoxPadding = 14;
constexpr int kBuzzImageHeight = 160;
constexpr int kBuzzImageGap = 10;

// The key becomes the object name, by which the label can be found.
QLabel* buzzLabel(const QString& key, QFont font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setFont(font);
    // Names come from other users, so markup in them has to appear as typed; the default format
    // would let the label interpret it.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// The avatar with its amber bell at the lower right (crossed out for a silent alert).
class BuzzAvatar final : public QWidget {
public:
    BuzzAvatar(const QString& name, const std::optional<QString>& picture, bool silent, QWidget* parent)
        : QWidget(parent), _silent(silent) {
        setObjectName(u"buzzAvatar"_s);
        const int d = 2 * kBuzzAvatarRadius;
        // 84 by 84 px for an avatar of 80: the extra 4 px let the badge reach past the avatar's
        // edge at the lower right.
        setFixedSize(d + 4, d + 4);
        auto* avatar = new MirtAvatar(name, picture, kBuzzAvatarRadius, this);
        avatar->setGeometry(0, 0, d, d);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // In the 84 px widget the badge's square runs from 58 to 84 on both axes.
        const QRectF badge(width() - kBuzzBadge, height() - kBuzzBadge, kBuzzBadge, kBuzzBadge);
        // The outline has the card's colour, so it looks like a gap around the amber disc.
        p.setPen(QPen(kBuzzCard, 3));
        p.setBrush(kBuzzAmber);
        p.drawEllipse(badge.adjusted(1, 1, -1, -1));
        const int icon = 16;
        const QString name = _silent ? u"notifications_off"_s : u"notifications_active"_s;
        // The pixmap is made for the screen's pixel ratio but drawn into 16 logical px, which
        // keeps it sharp on dense screens. With the badge's centre at 71 it covers 63 to 79.
        p.drawPixmap(QRectF(badge.center().x() - icon / 2.0, badge.center().y() - icon / 2.0, icon, icon),
                     MirtIcons::pixmap(name, icon, QColor(0x3E, 0x27, 0x00), devicePixelRatioF()), QRectF());
    }

private:
    bool _silent;
};

// The message's text in white at 16 px with a line height of 1.4, as plain text.
class BuzzMessageText final : public QWidget {
public:
    // Laid out by a QTextDocument, since a QLabel with plain text has no setting for the line
    // height.
    BuzzMessageText(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
        setObjectName(u"buzzText"_s);
        setAccessibleName(text);
        QFont f = AppTheme::of(this).font(AppTextStyle::bodyLarge);
        f.setPixelSize(16);
        _doc.setDefaultFont(f);
        // Without the document's default margin, its height is that of the text alone, which the
        // box's height sum relies on.
        _doc.setDocumentMargin(0);
        _doc.setPlainText(text);
        // The text has to be in the document by now: the formats are merged into the blocks and
        // characters that the cursor selects.
        QTextCursor cursor(&_doc);
        cursor.select(QTextCursor::Document);
        QTextBlockFormat block;
        // Proportional heights are percentages, so 140 stands for 1.4 times the line's own height.
        block.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(block);
        QTextCharFormat chars;
        // The colour is put into the text itself because drawContents takes no palette.
        chars.setForeground(Qt::white);
        cursor.mergeCharFormat(chars);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    const QString& text() const { return _text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        // At least 1, because a text width of -1 would turn wrapping off and give the height of
        // unwrapped lines.
        _doc.setTextWidth(std::max(1, w));
        return qCeil(_doc.size().height());
    }
    QSize sizeHint() const override { return {kBuzzCardMaxWidth, heightForWidth(kBuzzCardMaxWidth)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Layouts may have asked heightForWidth about other widths since the last paint, and each
        // question leaves its width in the document, so the real one is set again.
        _doc.setTextWidth(width());
        _doc.drawContents(&p);
    }

private:
    QString _text;
    // Mutable because measuring in the const heightForWidth has to set the document's width.
    mutable QTextDocument _doc;
};

// The faintly lighter box with the picture and the text, at most 280 high, scrolling inside.
class BuzzMessageBox final : public QWidget {
public:
    // The picture needs both a URL and a loader; without either one, the box is built from the
    // text alone.
    BuzzMessageBox(const MirtBuzzAlert& alert, const QString& text, std::shared_ptr<MirtImageLoader> loader,
                   QWidget* parent)
        : QWidget(parent), _loader(std::move(loader)) {
        setObjectName(u"buzzMessage"_s);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        _scroll = new QScrollArea(this);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setWidgetResizable(true);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Left unfilled, like the content below, so that the translucent box painted by this
        // widget stays visible behind the text.
        _scroll->viewport()->setAutoFillBackground(false);
        auto* content = new QWidget;
        content->setAutoFillBackground(false);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        if (alert.imageUrl && _loader) {
            _image = new MirtNetImage(*_loader, content);
            _image->setObjectName(u"buzzImage"_s);
            // A fixed height lets heightForWidth count the picture before it has loaded, so the
            // card does not jump when it arrives.
            _image->setFixedHeight(kBuzzImageHeight);
            // Nothing in its place while it loads or when it fails.
            _image->setOverlay(true);
            _image->setSource(QUrl(*alert.imageUrl));
            QObject::connect(_image, &MirtNetImage::statusChanged, this, [this](MirtNetImage::Status s) {
                // A failed picture gives its space back instead of leaving a blank 160 px strip.
                if (s == MirtNetImage::Status::failed) dropImage();
            });
            col->addWidget(_image);
        }
        if (!text.isEmpty()) {
            // The gap exists only between a picture and a text, never beside one alone.
            if (_image) {
                _gap = new QWidget(content);
                _gap->setFixedHeight(kBuzzImageGap);
                col->addWidget(_gap);
            }
            _text = new BuzzMessageText(text, content);
            col->addWidget(_text);
        }
        // Takes up spare height, so short content stays at the top.
        col->addStretch(1);
        _scroll->setWidget(content);
        // setWidget fills the content's background; the box's own paint shows through instead.
        content->setAutoFillBackground(false);
    }

    bool hasHeightForWidth() const override { return true; }
    // Must add up the same parts as the layout above. At width 400 the text is measured at 372; a
    // picture with 100 px of text needs 160 + 10 + 100 + 28 = 298, which is cut to 280 and
    // scrolls. A picture alone gives 188.
    int heightForWidth(int w) const override {
        const int inner = std::max(1, w - 2 * kBuzzBoxPadding);
        int h = 0;
        if (_image) h += kBuzzImageHeight;
        if (_image && _text) h += kBuzzImageGap;
        if (_text) h += _text->heightForWidth(inner);
        return std::min(kBuzzBoxMaxHeight, h + 2 * kBuzzBoxPadding);
    }
    QSize sizeHint() const override { return {kBuzzCardMaxWidth, heightForWidth(kBuzzCardMaxWidth)}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The right side reaches 6 px into the padding: in a box 400 wide the scroll area is 378
        // wide, not 372.
        _scroll->setGeometry(rect().adjusted(kBuzzBoxPadding, kBuzzBoxPadding, -kBuzzBoxPadding + 6, -kBuzzBoxPadding));
        if (_image) {
            // The mask leaves out those 6 px: for a box of 400 it is 372 wide, so the picture
            // starts and ends 14 px from the box's edges. It depends on the width and is therefore
            // made anew at each resize.
            const int w = width() - 2 * kBuzzBoxPadding;
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, w, kBuzzImageHeight), 10, 10);
            _image->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // White at an alpha of 18 out of 255, about 7 percent, only just lifts the box from the
        // card.
        p.setBrush(QColor(255, 255, 255, 18));
        p.drawRoundedRect(QRectF(rect()), 14, 14);
    }

private:
    // A second call returns at once, as the pointer is already cleared.
    void dropImage() {
        if (!_image) return;
        _image->hide();
        // Called from the picture's own signal, so the widget must outlive this call and is
        // deleted from the event loop. The pointer is cleared now, which makes heightForWidth stop
        // counting the picture.
        _image->deleteLater();
        _image = nullptr;
        if (_gap) {
            // Hidden only; the content widget still owns the gap and deletes it with itself.
            _gap->hide();
            _gap = nullptr;
        }
        // With no text either, nothing is left to show, and a hidden box takes no height in the
        // card's layout.
        if (!_text) hide();
        // Makes the layouts ask for the height again: with 100 px of text it falls from 280 to
        // 128.
        updateGeometry();
    }

    std::shared_ptr<MirtImageLoader> _loader;
    QScrollArea* _scroll = nullptr;
    MirtNetImage* _image = nullptr;
    QWidget* _gap = nullptr;
    BuzzMessageText* _text = nullptr;
};

// The dark rounded card with a soft shadow.
class BuzzCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The card sits 4 px above the middle of its widget, leaving 8 px at the top and 16 below
        // for the shadow. The layout margins in the panel's constructor use the same offsets, so
        // the two must change together.
        const QRectF card = QRectF(rect()).adjusted(kBuzzCardShadow, kBuzzCardShadow - 4, -kBuzzCardShadow,
                                                    -kBuzzCardShadow - 4);
        mirtPaintCardShadow(p, card, 24, QColor(255, 179, 0), 12, 0.05f, 0);
        p.setPen(QPen(QColor(255, 255, 255, 22), 1));
        p.setBrush(kBuzzCard);
        p.drawRoundedRect(card, 24, 24);
    }
};
}  // namespace

// The name is tested after both trimming and cleaning, so one with nothing left to display also
// gets the substitute.
QString mirtBuzzSenderText(const MirtBuzzAlert& alert) {
    const QString name = mirtCleanDisplayText(mirtTrimmed(alert.starterName));
    return name.isEmpty() ? u"有人"_s : name;
}

// The container is kept as a handle, because a click may come when the container is already gone;
// the reference serves only during construction.
MirtBuzzPanel::MirtBuzzPanel(ProviderContainer& container, MirtBuzzAlert alert, int waiting, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _alert(std::move(alert)) {
    setObjectName(u"buzz_"_s + QString::number(_alert.buzzId));
    // Tells Qt not to clear the background first, which obliges paintEvent to cover the whole
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Keys typed while the panel shows go nowhere near the page beneath.
    setFocusPolicy(Qt::StrongFocus);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(u"buzzPanel"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette dark = _scroll->palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::Base, Qt::black);
    _scroll->setPalette(dark);
    _scroll->viewport()->setAutoFillBackground(true);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(page);
    // The card widget brings 12 px of its own for the shadow at each side, so 12 px here put the
    // visible card 24 px from the window's edge.
    rows->setContentsMargins(kBuzzMargin - kBuzzCardShadow, kBuzzMargin, kBuzzMargin - kBuzzCardShadow, kBuzzMargin);
    // Equal stretches above and below centre the card vertically; when it is taller than the
    // window they shrink to nothing and the page scrolls.
    rows->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);

    _card = new BuzzCard(page);
    _card->setObjectName(u"buzzCard"_s);
    // The limit is for the widget with its shadow margins: 424 px, of which 400 are the visible
    // card.
    _card->setMaximumWidth(kBuzzCardMaxWidth + 2 * kBuzzCardShadow);
    QSizePolicy cardPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The wrapped labels and the message box get taller as the card gets narrower, so its height
    // has to follow from its width.
    cardPolicy.setHeightForWidth(true);
    _card->setSizePolicy(cardPolicy);
    auto* col = new QVBoxLayout(_card);
    // Measured from the widget's edge: 36 px at the top are 8 for the shadow and 28 inside the
    // card, 40 at the bottom are 16 and 24.
    col->setContentsMargins(kBuzzCardShadow + 24, kBuzzCardShadow - 4 + 28, kBuzzCardShadow + 24,
                            kBuzzCardShadow + 4 + 24);
    col->setSpacing(6);

    const auto& theme = AppTheme::of(this);
    const QString sender = mirtBuzzSenderText(_alert);
    auto* avatar = new BuzzAvatar(sender, _alert.avatar, _alert.silent, _card);
    col->addWidget(avatar, 0, Qt::AlignHCenter);
    col->addSpacing(8);

    QFont senderFont = theme.font(AppTextStyle::headlineSmall);
    senderFont.setPixelSize(24);
    senderFont.setWeight(QFont::DemiBold);
    auto* senderLabel = buzzLabel(u"buzzSender"_s, senderFont, Qt::white, _card);
    senderLabel->setText(sender);
    col->addWidget(senderLabel);
    // A direct chat gets no room line, nor does a group whose name is blank.
    if (_alert.isGroup && !mirtTrimmed(_alert.roomName).isEmpty()) {
        auto* room = buzzLabel(u"buzzRoom"_s, theme.font(AppTextStyle::bodyMedium), QColor(255, 255, 255, 170), _card);
        room->setText(mirtCleanDisplayText(_alert.roomName));
        col->addWidget(room);
    }
    auto* label = buzzLabel(u"buzzLabel"_s, theme.font(AppTextStyle::bodyLarge), kBuzzAmber, _card);
    label->setText(_alert.silent ? u"打訊息給你（聊天室已靜音，不響鈴）"_s : u"打訊息給你"_s);
    col->addWidget(label);

    // A preview of spaces alone counts as no text; if there is no picture either, the box is left
    // out.
    const QString text = mirtTrimmed(_alert.preview).toString();
    if (_alert.imageUrl || !text.isEmpty()) {
        std::shared_ptr<MirtImageLoader> loader;
        try {
            if (const auto services = container.read(mirtBubbleServicesProvider)) loader = services->mediaLoader;
        } catch (const std::exception&) {
            // No loader: the box shows the text alone.
        }
        col->addSpacing(12);
        col->addWidget(new BuzzMessageBox(_alert, text, std::move(loader), _card));
    }

    // Created even when nothing waits, since setWaiting may have to show it later in the panel's
    // life.
    _waiting = buzzLabel(u"buzzWaiting"_s, theme.font(AppTextStyle::bodySmall), QColor(255, 255, 255, 150), _card);
    col->addSpacing(6);
    col->addWidget(_waiting);
    col->addSpacing(14);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(40);
    actions->addStretch(1);
    _ack = new MirtCallRoundButton(u"buzzAck"_s, 64, _card);
    _ack->setIconName(u"check"_s);
    _ack->setLabel(u"知道了"_s);
    _ack->setFill(kBuzzBlueGrey);
    _reply = new MirtCallRoundButton(u"buzzReply"_s, 64, _card);
    _reply->setIconName(u"reply"_s);
    _reply->setLabel(u"回覆"_s);
    _reply->setFill(kBuzzGreen);
    actions->addWidget(_ack);
    actions->addWidget(_reply);
    actions->addStretch(1);
    col->addLayout(actions);
    // Disabled until the timer below fires, and respond checks the same state again.
    _ack->setEnabled(false);
    _reply->setEnabled(false);
    connect(_ack, &QAbstractButton::clicked, this, [this] { respond(false); });
    connect(_reply, &QAbstractButton::clicked, this, [this] { respond(true); });

    centre->addWidget(_card);
    centre->addStretch(1);
    rows->addLayout(centre);
    rows->addStretch(1);
    _scroll->setWidget(page);
    // setWidget has switched the fill on; off again, the viewport's black shows behind the card.
    page->setAutoFillBackground(false);
    // Only possible now that the label exists; it also hides the label when nothing waits.
    setWaiting(waiting);

    MirtClock* clock = &MirtClock::system();
    try {
        // The api client's clock is also the one given to the controller, so both run on the same
        // time.
        clock = &container.read(apiClientProvider)->clock();
    } catch (const std::exception&) {
        // The process's clock will do.
    }
    // The flag and the buttons change together, so an enabled button is never refused by the check
    // in respond.
    _armTimer = clock->timer(armDelayMs, [this] {
        _armed = true;
        _ack->setEnabled(true);
        _reply->setEnabled(true);
    });
}

// The timer's callback uses this panel, so it must not fire after the panel is gone, for instance
// when the alert ends within the first 500 ms.
MirtBuzzPanel::~MirtBuzzPanel() { _armTimer.cancel(); }

// With 2 waiting the line reads "還有 2 則打訊息"; at 0 the old text stays in the hidden label.
void MirtBuzzPanel::setWaiting(int waiting) {
    _waiting->setVisible(waiting > 0);
    if (waiting > 0) _waiting->setText(u"還有 "_s + QString::number(waiting) + u" 則打訊息"_s);
}

void MirtBuzzPanel::respond(bool reply) {
    // Holds for every route into this method, not just for clicks on a button that is enabled.
    if (!_armed) return;
    auto* c = _container.get();
    if (!c) return;
    auto controller = c->notifier(mirtBuzzControllerProvider);
    // The controller ends the alert; the overlay then drops this panel.
    mirtSpawn(controller->respond(_alert, reply ? MirtBuzzAckAction::reply : MirtBuzzAckAction::ack),
              u"buzz respond"_s);
}

void MirtBuzzPanel::resizeEvent(QResizeEvent*) { _scroll->setGeometry(rect()); }

void MirtBuzzPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the full rectangle in one opaque colour, as WA_OpaquePaintEvent demands; otherwise old
    // pixels could remain.
    p.fillRect(rect(), Qt::black);
}
