/*
 * Shows the reactions to a message as chips and offers two ways to choose an emoji: a row of quick
 * ones inside a popup menu, and a picker in a bottom sheet. MirtReactionChips rebuilds its chips
 * only when the state they were drawn from has changed. A click on a chip runs the toggle callback
 * and leaves the chip as it is; its look changes once setParams brings different reactions. The
 * menu row reports a choice as a string, which mirtMenuReactionEmoji turns back into an emoji,
 * while the picker hands its result to the awaiting caller.
 */
#include "features/chat/views/message/mirt_reaction_chips.h"

#include "core/widgets/mirt_accessible.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kChipMargin = 2;  // around each chip; the row adds no gaps
constexpr int kChipHeight = 26;
constexpr int kChipPadding = 8;
constexpr int kChipGap = 4;  // between the emoji and the count
constexpr int kChipEmojiPx = 15;
constexpr int kQuickEmojiPx = 20;  // fixed: the menu row never grows with the text scale

// Takes the theme's body font but replaces its size with a fixed pixel size.
QFont reactionEmojiFont(const QWidget* widget, int pixelSize) {
    QFont font = AppTheme::of(widget).font(AppTextStyle::bodyMedium);
    font.setPixelSize(pixelSize);
    return font;
}

// The button keeps the checked state its owner gives it; a click only asks.
class ReactionChip final : public QAbstractButton {
public:
    ReactionChip(QString emoji, int count, bool mineReacted, QWidget* parent)
        : QAbstractButton(parent), _emoji(std::move(emoji)), _count(QString::number(count)) {
        // Checkable only so that isChecked() can carry whether the user has reacted; paintEvent
        // picks its colours from it.
        setCheckable(true);
        setChecked(mineReacted);
        setCursor(Qt::PointingHandCursor);
        // Reachable with the Tab key, but a mouse click does not move the focus to the chip.
        setFocusPolicy(Qt::TabFocus);
    }

    // Must add up the same parts that paintEvent places. An emoji 20 wide and a count 7 wide give
    // 20 + 4 + 7 = 31, plus 16 of padding and 4 of margin, so 51 wide; the height is 26 + 4 = 30.
    QSize sizeHint() const override {
        const QFontMetrics emoji(reactionEmojiFont(this, kChipEmojiPx));
        const QFontMetrics count(countFont());
        const int inner = emoji.horizontalAdvance(_emoji) + kChipGap + count.horizontalAdvance(_count);
        return {inner + 2 * kChipPadding + 2 * kChipMargin, kChipHeight + 2 * kChipMargin};
    }

protected:
    // QAbstractButton would flip the checked state on a click. The empty override keeps it, so the
    // chip does not claim a reaction before new params confirm it.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto colors = mirtReactionChipColors(theme.colors, isChecked());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The extra half pixel puts the outline on pixel centres, so the border of width 1 covers
        // whole pixels rather than blurring over two.
        const QRectF pill = QRectF(rect()).adjusted(kChipMargin + 0.5, kChipMargin + 0.5, -kChipMargin - 0.5,
                                                    -kChipMargin - 0.5);
        const qreal radius = pill.height() / 2;
        p.setPen(QPen(colors.border, 1));
        p.setBrush(colors.fill);
        p.drawRoundedRect(pill, radius, radius);
        // A chip without a toggle callback is disabled and gives no hover or focus highlight.
        if (isEnabled() && (underMouse() || hasFocus())) {
            QColor hover = theme.colors.onSurface;
            hover.setAlphaF(0.06f);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(pill, radius, radius);
        }
        const QFont emojiFont = reactionEmojiFont(this, kChipEmojiPx);
        const QRectF inner = pill.adjusted(kChipPadding, 0, -kChipPadding, 0);
        p.setFont(emojiFont);
        p.setPen(theme.colors.onSurface);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, _emoji);
        const int emojiWidth = QFontMetrics(emojiFont).horizontalAdvance(_emoji);
        p.setFont(countFont());
        p.setPen(colors.count);
        p.drawText(inner.adjusted(emojiWidth + kChipGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, _count);
    }

private:
    QFont countFont() const { return AppTheme::of(this).font(AppTextStyle::labelMedium); }

    QString _emoji;
    QString _count;
};

// One box of the menu row: a quick emoji, or the add icon when the emoji is empty.
// A push button, so that Return in the menu picks the focused one as it does an entry.
class QuickReactionButton final : public QPushButton {
public:
    QuickReactionButton(QString emoji, bool selected, QWidget* parent)
        : QPushButton(parent), _emoji(std::move(emoji)) {
        setAutoDefault(false);
        // The add box has no emoji and so cannot be checked; it never gets the selected
        // background.
        setCheckable(!_emoji.isEmpty());
        setChecked(selected);
        setFixedSize(MirtReactionMenuRow::kButtonWidth, MirtReactionMenuRow::kButtonHeight);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // As in ReactionChip, a click leaves the checked state alone; the row only reports the choice.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        if (isChecked()) {
            p.setBrush(c.primaryContainer);
            p.drawRoundedRect(box, 8, 8);
        }
        if (underMouse() || hasFocus()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.08f);
            p.setBrush(hover);
            p.drawRoundedRect(box, 8, 8);
        }
        if (_emoji.isEmpty()) {
            const QPixmap icon = MirtIcons::pixmap(u"add"_s, kQuickEmojiPx, c.onSurfaceVariant, devicePixelRatioF());
            // The pixmap is measured in device pixels, so dividing by its ratio gives the logical
            // size needed for centring: 40 pixels at ratio 2 are 20 units.
            const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
            p.drawPixmap(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2), icon);
            return;
        }
        p.setFont(reactionEmojiFont(this, kQuickEmojiPx));
        p.setPen(c.onSurface);
        p.drawText(box, Qt::AlignCenter, _emoji);
    }

private:
    QString _emoji;
};

// The callback travels in the frame, so new params while it runs leave it whole.
QCoro::Task<void> runReactionToggle(std::function<QCoro::Task<void>(QString)> toggle, QString emoji) {
    auto running = toggle(std::move(emoji));
    co_await std::move(running);
}

}  // namespace

MirtReactionChipColors mirtReactionChipColors(const AppColorScheme& colors, bool mineReacted) {
    if (mineReacted) return {colors.primary, colors.primaryContainer, colors.onPrimaryContainer};
    return {colors.outlineVariant, colors.surfaceContainerLow, colors.onSurfaceVariant};
}

MirtReactionChips::MirtReactionChips(MirtReactionChipsParams params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _flow(new MirtWrapLayout(this)) {
    setObjectName(u"reactionChips"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The number of chip rows depends on the width, and a parent layout asks heightForWidth only
    // when the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    render();
}

MirtReactionChips::~MirtReactionChips() = default;

// The params are replaced even when the chips are kept. That is enough for new callbacks to take
// effect, because the click handlers read _params at the time of the click.
void MirtReactionChips::setParams(MirtReactionChipsParams params) {
    _params = std::move(params);
    // New callbacks alone (a re-rendered bubble) keep the chips as laid out.
    if (drawnState() == _drawn) return;
    render();
}

// Lists what render() shows, so comparing two lists tells whether a rebuild is needed: two entries
// for the side and the toggle, then four per reaction. Three users including this one on an own
// message give "mine", "active", the emoji, "3", "1" and the title. Whatever else render() comes
// to draw from the params must be added here, or its changes will not appear.
QStringList MirtReactionChips::drawnState() const {
    QStringList state{_params.mine ? u"mine"_s : u"theirs"_s, _params.onToggle ? u"active"_s : u"inert"_s};
    for (const auto& reaction : _params.reactions) {
        const bool mineReacted = _params.myUserId && reaction.userIds.contains(*_params.myUserId);
        state << reaction.emoji << QString::number(reaction.userIds.size()) << (mineReacted ? u"1"_s : u"0"_s)
              << mirtReactionTitle(reaction, _params.nameOf);
    }
    return state;
}

int MirtReactionChips::heightForWidth(int width) const { return _flow->heightForWidth(width); }

// Removes every old chip, then builds one for each reaction in the order given. The layout item is
// deleted at once, but its widget only later, from the event loop.
void MirtReactionChips::render() {
    while (QLayoutItem* item = _flow->takeAt(0)) {
        // A toggle may bring new params back while its chip is still handling the click.
        if (QWidget* old = item->widget()) {
            // Until the deferred deletion runs, the old chip is still a child of this widget.
            // Hiding it and clearing its name keeps it off the screen and out of lookups by name,
            // where the new chip may use the same one.
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        delete item;
    }
    _drawn = drawnState();
    _flow->setAlignRight(_params.mine);
    for (const auto& reaction : _params.reactions) {
        const bool mineReacted = _params.myUserId && reaction.userIds.contains(*_params.myUserId);
        const auto count = reaction.userIds.size();
        const QString title = mirtReactionTitle(reaction, _params.nameOf);
        auto* chip = new ReactionChip(reaction.emoji, static_cast<int>(count), mineReacted, this);
        chip->setObjectName(u"reactionChip_"_s + reaction.emoji);
        chip->setAccessibleName(reaction.emoji + u' ' + QString::number(count) + u" 人："_s + title);
        chip->setEnabled(static_cast<bool>(_params.onToggle));
        mirtSetAccessibleRole(chip, QAccessible::Button);
        mirtSetTooltip(chip, title);
        const QString emoji = reaction.emoji;
        connect(chip, &QAbstractButton::clicked, this, [this, emoji] {
            // The callback is copied into the coroutine, and the emoji was captured by value, so
            // neither depends on this chip surviving a rebuild.
            if (_params.onToggle) mirtSpawn(runReactionToggle(_params.onToggle, emoji), u"reaction toggle"_s);
        });
        _flow->addWidget(chip);
    }
    // New chips may wrap into a different number of rows, so the parent layout has to ask for the
    // size again.
    updateGeometry();
}

// Built on the first call and kept from then on, so the returned reference stays valid. The order
// is the order of the boxes in the menu row.
const QStringList& mirtQuickReactions() {
    static const QStringList quick = {u"👍"_s, u"❤️"_s, u"😂"_s, u"😮"_s, u"😢"_s, u"🙏"_s};
    return quick;
}

MirtReactionMenuRow::MirtReactionMenuRow(const QList<MirtReactionView>& reactions, std::optional<qint64> myUserId,
                                         std::function<void(const QString&)> onPick, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 4);
    row->setSpacing(0);
    // Names, labels and connects one box. The handler holds its own copies of onPick and value, so
    // the row keeps no reference to the constructor's arguments.
    const auto add = [&](QAbstractButton* button, const QString& key, const QString& label, const QString& value) {
        button->setObjectName(key);
        button->setAccessibleName(label);
        mirtSetAccessibleRole(button, QAccessible::Button);
        connect(button, &QAbstractButton::clicked, this, [onPick, value] {
            if (onPick) onPick(value);
        });
        row->addWidget(button);
    };
    for (const QString& emoji : mirtQuickReactions()) {
        const bool selected = myUserId && mirtReactionHas(reactions, emoji, *myUserId);
        // The spoken label tells whether choosing the emoji adds the reaction or takes it back;
        // the value passed on is the same in both cases.
        const QString label = (selected ? u"取消表情回應 "_s : u"表情回應 "_s) + emoji;
        add(new QuickReactionButton(emoji, selected, this), u"reactionQuick_"_s + emoji, label, u"react:"_s + emoji);
    }
    add(new QuickReactionButton(QString(), false, this), u"reactionMore"_s, u"選擇其他表情回應"_s, u"reactMore"_s);
    row->addStretch();
    // The 4 is the layout's bottom margin; the top margin is 0, so the boxes fit exactly.
    setFixedHeight(kButtonHeight + 4);
}

MirtReactionMenuRow::~MirtReactionMenuRow() = default;

MirtMenuEntry mirtReactionMenuEntry(QList<MirtReactionView> reactions, std::optional<qint64> myUserId) {
    // The reactions and the user id are copied into the factory, because it runs after this
    // function has returned. The row it builds reports back to the very menu it was built for.
    return MirtMenuEntry::custom(u"reactionMenuRow"_s, [reactions, myUserId](MirtPopupMenu& menu) -> QWidget* {
        MirtPopupMenu* target = &menu;
        return new MirtReactionMenuRow(reactions, myUserId,
                                       [target](const QString& value) { target->pick(QVariant(value)); });
    });
}

// The counterpart of the values set in MirtReactionMenuRow: "react:👍" gives "👍", while "reactMore"
// lacks the colon and gives none, so callers have to handle it separately.
std::optional<QString> mirtMenuReactionEmoji(const QString& value) {
    static const QString prefix = u"react:"_s;
    if (!value.startsWith(prefix)) return std::nullopt;
    return value.mid(prefix.size());
}

// Half the window, kept between 260 and 420: a window 700 high gives 350, one of 400 gives 260 and
// one of 1000 gives 420.
int mirtReactionPickerHeight(int windowHeight) { return std::clamp(windowHeight / 2, 260, 420); }

// Returns the chosen emoji, or none when there is no context widget or the sheet ends without a
// value. The context is used only before the co_await, so it may go away while the sheet is open.
QCoro::Task<std::optional<QString>> showMirtReactionPicker(QWidget* context,
                                                          std::shared_ptr<PreferencesStore> preferences) {
    QWidget* host = context ? context->window() : nullptr;
    if (!host) co_return std::nullopt;
    const int height = mirtReactionPickerHeight(host->height());
    auto* picker = new MirtEmojiPicker(mirtEmojiPickerConfig(AppTheme::of(context).colors, height, false),
                                       std::move(preferences));
    picker->setObjectName(u"reactionPicker"_s);
    picker->setFixedHeight(height);
    // The sheet sizes itself by its content's hint, which a holder's layout takes from the
    // picker's fixed height.
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(picker);
    MirtBottomSheetSpec spec;
    spec.key = u"reactionPickerSheet"_s;
    spec.maxHeight = host->height();  // the picker may take more than half the window
    auto* sheet = new MirtBottomSheet(host, holder, spec);
    // The sheet is the receiver of the connection, so a late signal from the picker cannot reach a
    // deleted sheet. The first choice ends the sheet and becomes the awaited value.
    QObject::connect(picker, &MirtEmojiPicker::emojiSelected, sheet,
                     [sheet](const QString& emoji) { sheet->finish(QVariant(emoji.trimmed())); });
    auto chosen = sheet->open();
    const std::optional<QVariant> value = co_await std::move(chosen);
    if (!value) co_return std::nullopt;
    co_return value->toString();
}
