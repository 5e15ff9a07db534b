/*
 * Shows the emoji picker and the user's emoji packs in one panel of fixed height. All changes lead
 * to render: the watched providers through _scope, a tapped tab through choose, and a new palette
 * through changeEvent. It reads the packs, works out which one to show, and rebuilds _content only
 * when the signature in _shownFor differs. A tap on an emoji goes out through _pick, and the
 * picker widget comes in through _picker.
 */
#include "features/stickers/panels/mirt_emoji_panel.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/stickers/panels/mirt_panel_tap.h"
#include "features/stickers/panels/mirt_sticker_grid.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kEmojiTabCover = 36;
constexpr int kEmojiCellMax = 52;
constexpr int kEmojiCellGap = 4;
constexpr int kEmojiImageHeight = 36;

// Made without a parent; the MirtPanelCenterTap that receives it as its face takes it over. The
// device pixel ratio goes into the pixmap so that the icon stays sharp on scaled screens.
QLabel* emojiTabIcon(const QString& icon, const QColor& colour, qreal dpr) {
    auto* label = new QLabel;
    label->setFixedSize(28, 28);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(MirtIcons::pixmap(icon, 26, colour, dpr));
    return label;
}

}  // namespace

// The order matters: render adds to _column and returns at once without _scope, so both must exist
// before the first call.
MirtEmojiPanel::MirtEmojiPanel(ProviderContainer& container, int height, Picker picker, Pick pick, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _height(std::max(0, height)), _picker(std::move(picker)),
      _pick(std::move(pick)) {
    setObjectName(u"emojiPanel"_s);
    setAutoFillBackground(true);
    setFixedHeight(_height);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
    // Once, on the next turn, as the sticker panel does: a stale list loads again.
    QPointer<MirtEmojiPanel> self(this);
    // The timer is bound to this panel and does not fire once the panel is gone. By the next turn
    // the owner has had the chance to show the panel; one that is not visible by then starts no
    // refresh, nor does one whose stickers are hidden.
    QTimer::singleShot(0, this, [self] {
        auto* c = self ? self->_container.get() : nullptr;
        if (!c || !self->isVisible() || c->read(mirtHideStickersProvider)) return;
        if (const auto holder = c->notifier(mirtMyStickerPacksProvider)) {
            mirtSpawn(holder->refreshIfStale(), u"emojiPanelRefresh"_s);
        }
    });
}

MirtEmojiPanel::~MirtEmojiPanel() = default;

void MirtEmojiPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        const QColor ground = AppTheme::of(this).colors.surfaceContainerLow;
        // The setPalette in render raises this event again. By then the window colour equals the
        // ground, so the comparison ends the round instead of looping.
        if (palette().color(QPalette::Window) != ground) {
            // The signature holds just the surface colour out of the theme. Emptying it forces a
            // rebuild, so that the icons, divider and labels take the new colours too.
            _shownFor.clear();
            if (_scope) render();
        }
    }
}

// Removes the content while its own widgets may still be on the call stack: a tab's click runs
// choose, then render, then this. Hence deleteLater instead of delete. The old content is hidden
// at once, and its descendants lose their object names, so a lookup by name finds the new widgets
// and not the ones waiting to be deleted.
void MirtEmojiPanel::clear() {
    if (!_content) return;
    _content->hide();
    for (auto* keyed : _content->findChildren<QWidget*>()) keyed->setObjectName(QString());
    _content->deleteLater();
    _content = nullptr;
}

// No id stands for the system picker's tab.
void MirtEmojiPanel::choose(std::optional<QString> packId) {
    _chosen = std::move(packId);
    render();
}

void MirtEmojiPanel::render() {
    auto* container = _container.get();
    if (!_scope || !container) return;
    const auto& theme = AppTheme::of(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme.colors.surfaceContainerLow);
    setPalette(pal);

    QList<MirtStickerPackView> packs;
    // While stickers are hidden the pack list is not read at all and packs stays empty, which
    // leads to the picker alone. A list that is still loading or has failed without a value ends
    // the same way, so the picker does not depend on the packs.
    if (!_scope->watch(mirtHideStickersProvider)) {
        const auto mine = _scope->watch(mirtMyStickerPacksProvider).valueOrNull();
        for (const auto& p : mine.value_or(QList<MirtStickerPackView>{})) {
            if (p.kind == MirtStickerPackKind::emoji) packs << p;
        }
    }
    // Points into the local packs, which must not change from here on. If the chosen pack is no
    // longer in the list this stays null and the system picker shows; _chosen is kept, so the pack
    // comes back when the list has it again.
    const MirtStickerPackView* shown = nullptr;
    for (const auto& p : packs) {
        if (_chosen && p.id == *_chosen) {
            shown = &p;
            break;
        }
    }
    _shownPack = shown ? std::optional<QString>(shown->id) : std::nullopt;

    // Rebuilt only when the tabs or what the body shows changed, so the picker keeps its place.
    QStringList sig{QString::number(_height), theme.colors.surface.name()};
    for (const auto& p : packs) sig << p.id + u':' + p.name + u':' + p.coverUrl;
    sig << (shown ? shown->id + u':' + QString::number(shown->stickers.size()) : u"system"_s);
    const QString signature = sig.join(u'|');
    if (signature == _shownFor) return;
    _shownFor = signature;
    clear();

    _content = new QWidget(this);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _column->addWidget(_content);
    // Shown once built: children made under a shown widget would wait for the next turn.
    struct ShowWhenBuilt {
        QWidget* content;
        // Runs at each return below, so the early exits for the bare picker, the tabbed picker and
        // the empty pack show their content too.
        ~ShowWhenBuilt() { content->show(); }
    } showWhenBuilt{_content};

    // Without packs there is nothing to switch between, so the tab bar is left out and the picker
    // gets the full height.
    if (packs.isEmpty()) {
        _bodyHeight = _height;
        if (_picker) {
            if (QWidget* picker = _picker(_height, _content)) column->addWidget(picker);
        }
        return;
    }

    const auto images = container->read(mirtImageProviderFactory);
    QPointer<MirtEmojiPanel> self(this);
    auto* tabScroll = new QScrollArea(_content);
    tabScroll->setObjectName(u"emojiPanelTabs"_s);
    tabScroll->setFixedHeight(kTabBarHeight);
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setWidgetResizable(true);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(tabScroll);
    auto* tabs = new QWidget;
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(4, 4, 4, 4);
    tabRow->setSpacing(2);
    // The id is captured by value because the packs it comes from are local to render and gone
    // when the tab is clicked. The panel is held through a QPointer, so a late click on a dead
    // panel does nothing.
    auto addTab = [&](QWidget* face, const QString& key, const QString& name, bool selected,
                      std::optional<QString> packId) {
        auto* tab = new MirtPanelCenterTap(face, [self, packId] {
            if (self) self->choose(packId);
        }, tabs);
        tab->setObjectName(key);
        // A height of 44 with the row's margins of 4 above and below fills the 52 of
        // kTabBarHeight.
        tab->setFixedSize(48, 44);
        tab->setToolTip(name);
        tab->setAccessibleName(name);
        tab->setSelected(selected);
        tabRow->addWidget(tab);
    };
    addTab(emojiTabIcon(u"emoji_emotions_outlined"_s, shown ? theme.colors.onSurfaceVariant : theme.colors.primary,
                        devicePixelRatioF()),
           u"emojiTabSystem"_s, u"Emoji"_s, !shown, std::nullopt);
    for (const auto& p : packs) {
        auto* cover = new MirtStickerCover(images, p.fullCoverUrl(), kEmojiTabCover, false);
        cover->setFixedSize(kEmojiTabCover, kEmojiTabCover);
        addTab(cover, u"emojiTab_"_s + p.id, p.name, shown && shown->id == p.id, p.id);
    }
    tabRow->addStretch(1);
    tabScroll->setWidget(tabs);
    // QScrollArea::setWidget turns the widget's background filling on, so it must be turned off
    // after that call, not before. The panel's own ground then shows through the tabs.
    tabs->setAutoFillBackground(false);
    tabScroll->viewport()->setAutoFillBackground(false);
    column->addWidget(tabScroll);

    auto* divider = new QFrame(_content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::WindowText, theme.colors.outlineVariant);
    divider->setPalette(dp);
    column->addWidget(divider);

    // The tab bar and the one-pixel divider come off the height: 300 leaves 300 - 52 - 1 = 247. A
    // panel lower than its tabs gets 0, not a negative height.
    _bodyHeight = std::max(0, _height - kTabBarHeight - 1);
    if (!shown) {
        if (_picker) {
            if (QWidget* picker = _picker(_bodyHeight, _content)) {
                picker->setFixedHeight(_bodyHeight);
                column->addWidget(picker);
            }
        }
        column->addStretch(1);
        return;
    }
    // The tabs stay above this message, so the user can still change to another pack or the
    // picker.
    if (shown->stickers.isEmpty()) {
        auto* label = new QLabel(u"這包沒有表情貼"_s, _content);
        label->setObjectName(u"emojiPackEmpty"_s);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedHeight(_bodyHeight);
        label->setFont(theme.font(AppTextStyle::bodyMedium));
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
        label->setPalette(lp);
        column->addWidget(label);
        column->addStretch(1);
        return;
    }
    auto* gridScroll = new QScrollArea(_content);
    gridScroll->setObjectName(u"emojiPanelGrid"_s);
    gridScroll->setFixedHeight(_bodyHeight);
    gridScroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, from which the grid works out its columns. The grid
    // then sets its minimum height, and what exceeds the viewport scrolls vertically.
    gridScroll->setWidgetResizable(true);
    gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(gridScroll);
    auto* holder = new QWidget;
    auto* holderBox = new QVBoxLayout(holder);
    holderBox->setContentsMargins(8, 8, 8, 8);
    auto* grid = new MirtStickerGrid(kEmojiCellMax, kEmojiCellGap);
    for (const auto& sticker : shown->stickers) {
        auto* image = new MirtInlineEmojiImage(images, sticker, kEmojiImageHeight, false);
        // The sticker is copied into the action, since shown points into a list that ends with
        // render. The image itself lets mouse events through to the cell.
        auto* cell = new MirtPanelCenterTap(image, [self, sticker] {
            if (self && self->_pick) self->_pick(sticker);
        }, grid);
        cell->setObjectName(u"emojiCell_"_s + sticker.id);
        cell->setAccessibleName(u"表情貼"_s);
        grid->addCell(cell);
    }
    holderBox->addWidget(grid);
    holderBox->addStretch(1);
    gridScroll->setWidget(holder);
    holder->setAutoFillBackground(false);
    gridScroll->viewport()->setAutoFillBackground(false);
    column->addWidget(gridScroll);
    column->addStretch(1);
}
