/*
 * Draws two kinds of timeline rows: a date label between two rules, and a system message shown
 * either as a card or as a pill of text. For a system message, setMessage asks for a card and, if
 * it gets one, fills the row with it; otherwise the row paints the pill itself. One function works
 * out the pill's rectangle for both the height and the painting, so the two agree as long as they
 * use the same width and font.
 */
#include "features/chat/views/message/system_message_line.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/views/chat_format.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPillSideMargin = 48;  // kept clear of the row's sides
constexpr int kPillPadH = 12;
constexpr int kPillPadV = 5;
constexpr int kLineMarginV = 6;
constexpr int kIconSize = 14;
constexpr int kIconGap = 4;

QFont pillFont(const QWidget* w) {
    QFont f = AppTheme::of(w).font(AppTextStyle::bodySmall);
    // Replaces the theme's size. Measuring and painting both take the font from here; with
    // different fonts the text could wrap into more lines than the pill has room for.
    f.setPixelSize(12);
    return f;
}

bool isQuillowEvent(const MirtMessageView& m) {
    return m.systemEvent() == MirtSystemEvent::quillowEvent;
}

}  // namespace

DateDivider::DateDivider(QString label, QWidget* parent) : QWidget(parent), _label(std::move(label)) {
    setObjectName(u"dateDivider"_s);
    setAccessibleName(_label);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DateDivider::setLabel(QString label) {
    if (label == _label) return;
    _label = std::move(label);
    setAccessibleName(_label);
    update();
}

QSize DateDivider::sizeHint() const {
    const QFontMetrics fm(AppTheme::of(this).font(AppTextStyle::labelSmall));
    // At this width the label starts at 32, which leaves each rule 6 pixels long, from 16 to 22.
    return {fm.horizontalAdvance(_label) + 64, fm.height() + 20};
}

void DateDivider::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    const QFont font = theme.font(AppTextStyle::labelSmall);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int textW = fm.horizontalAdvance(_label);
    const int mid = height() / 2;
    const int textLeft = (width() - textW) / 2;
    p.setPen(QPen(theme.colors.outlineVariant, 1));
    constexpr int side = 16;
    constexpr int gap = 10;
    // The rules are dropped when the label leaves no room for them. With a width of 300 and a
    // label of 60 they run from 16 to 110 and from 190 to 284; with a width of 110 the left one
    // would end at 15, before it starts.
    if (textLeft - gap > side) {
        p.drawLine(QPointF(side, mid + 0.5), QPointF(textLeft - gap, mid + 0.5));
        p.drawLine(QPointF(textLeft + textW + gap, mid + 0.5), QPointF(width() - side, mid + 0.5));
    }
    p.setPen(theme.colors.onSurfaceVariant);
    p.drawText(QRect(0, 0, width(), height()), Qt::AlignCenter, _label);
}

SystemMessageLine::SystemMessageLine(MirtMessageView message, bool canCall, bool groupRoom,
                                     bool archived, std::shared_ptr<const MirtSystemCards> cards,
                                     QWidget* parent)
    : QWidget(parent), _cards(std::move(cards)) {
    setObjectName(u"systemLine"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Needs _cards, which the initialiser list has already set. _card is still null, so the early
    // return for equal inputs cannot apply.
    setMessage(std::move(message), canCall, groupRoom, archived);
}

void SystemMessageLine::setMessage(MirtMessageView message, bool canCall, bool groupRoom,
                                   bool archived) {
    // A card follows its own live state; the same inputs keep it rather than build it again.
    if (_card && message == _message && canCall == _canCall && groupRoom == _groupRoom && archived == _archived) {
        return;
    }
    _message = std::move(message);
    _canCall = canCall;
    _groupRoom = groupRoom;
    _archived = archived;
    setObjectName(u"systemLine_"_s + _message.id);
    setAccessibleName(text());
    // The old card goes before its replacement is made, and _card is assigned right after, so the
    // row holds at most one. A null result switches the row to the pill.
    delete _card;
    _card = mirtMakeSystemCard(_cards.get(), {_message, _canCall, _groupRoom, _archived});
    // The card fills the line by hand: a layout would answer for the line's size in an
    // ordinary parent layout, which then gives it no height.
    if (_card) {
        _card->setParent(this);
        _card->setGeometry(rect());
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        _card->show();
    }
    updateGeometry();
    update();
}

QString SystemMessageLine::text() const { return mirtSystemText(_message); }

QRect SystemMessageLine::pillRect(int width) const {
    const QFontMetrics fm(pillFont(this));
    const int lead = isQuillowEvent(_message) ? kIconSize + kIconGap : 0;
    // At a width of 400 without an icon the text may take 400 - 96 - 24 = 280. The floor of 40
    // keeps the wrapping width positive in a very narrow row.
    const int maxText = std::max(40, width - 2 * kPillSideMargin - 2 * kPillPadH - lead);
    const QRect textBox =
        fm.boundingRect(QRect(0, 0, maxText, 10000), Qt::TextWordWrap | Qt::AlignHCenter, text());
    const int w = textBox.width() + lead + 2 * kPillPadH;
    const int h = std::max(textBox.height(), lead ? kIconSize : 0) + 2 * kPillPadV;
    // A text box of 150 by 15 without an icon gives a pill of 174 by 25 at x 113 in a row of 400;
    // heightForWidth adds the margins and answers 37.
    return {(width - w) / 2, kLineMarginV, w, h};
}

int SystemMessageLine::heightForWidth(int width) const {
    // A card's height comes from its own size hint and does not depend on the width given.
    if (_card) return _card->sizeHint().height();
    return pillRect(width).height() + 2 * kLineMarginV;
}

QSize SystemMessageLine::sizeHint() const {
    // A row not yet laid out, or a narrow one, is measured at 320, so a tiny width does not wrap
    // the text into an exaggerated height. The height for the real width comes from
    // heightForWidth.
    const int w = std::max(width(), 320);
    return {w, heightForWidth(w)};
}

void SystemMessageLine::resizeEvent(QResizeEvent*) {
    if (_card) _card->setGeometry(rect());
}

void SystemMessageLine::paintEvent(QPaintEvent*) {
    if (_card) return;
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect pill = pillRect(width());
    QPainterPath path;
    // A low pill gets fully round ends, 12.5 for a height of 25; above 28, as with wrapped text,
    // the radius stays at 12 so the corners do not eat into the lines.
    path.addRoundedRect(QRectF(pill), pill.height() > 28 ? 12 : pill.height() / 2.0,
                        pill.height() > 28 ? 12 : pill.height() / 2.0);
    p.fillPath(path, c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface);
    const QColor ink = c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface;
    QRect inner = pill.adjusted(kPillPadH, kPillPadV, -kPillPadH, -kPillPadV);
    if (isQuillowEvent(_message)) {
        p.drawPixmap(QRect(inner.left(), inner.top() + (inner.height() - kIconSize) / 2, kIconSize,
                           kIconSize),
                     MirtIcons::pixmap(u"camera_alt_outlined"_s, kIconSize, ink,
                                       devicePixelRatioF()));
        // Takes off the same 18 pixels pillRect added as lead, which leaves the text exactly its
        // measured width and so the same line breaks.
        inner.setLeft(inner.left() + kIconSize + kIconGap);
    }
    p.setFont(pillFont(this));
    p.setPen(ink);
    p.drawText(inner, Qt::TextWordWrap | Qt::AlignCenter, text());
}
