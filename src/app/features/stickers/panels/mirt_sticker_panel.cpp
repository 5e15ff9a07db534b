/*
 * Shows the user's sticker packs as tabs over a grid and sends the tapped sticker through _send.
 * Everything passes through render, which is called by the watched providers, by a tab tap and by
 * a palette change. It picks one of five states: hidden, failed, loading, empty or packs.
 * _shownFor names the state on screen, so a call that would change nothing leaves the widgets and
 * their scroll position alone. A switch first drops the old _content through clear, and an open
 * panel asks once for a refresh of a stale list.
 */
#include "features/stickers/panels/mirt_sticker_panel.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/stickers/panels/mirt_panel_tap.h"
#include "features/stickers/panels/mirt_sticker_grid.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Holds the tabs of 44 with the bar's margins of 4 above and below.
constexpr int kStickerBarHeight = 52;
// An upper bound, not the real size: a grid 344 wide gets 4 columns of (344 - 12) / 4 = 83, which
// leaves room around a sticker of kStickerSide.
constexpr int kStickerCellMax = 88;
constexpr int kStickerCellGap = 4;
constexpr int kStickerSide = 76;
constexpr int kStickerCoverSide = 36;

}  // namespace

// The column has to exist before render fills it, and _scope before render is called, since render
// returns without it. The container is kept as a handle that can come back null, so each later use
// checks it.
MirtStickerPanel::MirtStickerPanel(ProviderContainer& container, Send send, int height, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _send(std::move(send)) {
    setObjectName(u"stickerPanel"_s);
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    setPanelHeight(height);
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
    // Once, on the next turn: a list loaded long ago (or that failed) loads again.
    QPointer<MirtStickerPanel> self(this);
    // Runs after the constructor has returned, when the owner may have shown the panel. It does
    // nothing for a panel that is not visible or while stickers are hidden, so neither causes a
    // load. Binding the timer to this panel cancels it with the panel.
    QTimer::singleShot(0, this, [self] {
        auto* c = self ? self->_container.get() : nullptr;
        if (!c || !self->isVisible() || c->read(mirtHideStickersProvider)) return;
        if (const auto holder = c->notifier(mirtMyStickerPacksProvider)) {
            mirtSpawn(holder->refreshIfStale(), u"stickerPanelRefresh"_s);
        }
    });
}

MirtStickerPanel::~MirtStickerPanel() = default;

// A negative height counts as 0.
void MirtStickerPanel::setPanelHeight(int height) { setFixedHeight(std::max(0, height)); }

// Brings the ground and the content to the theme's new colours. The setPalette below raises the
// same event again, nested; that inner call finds the palettes equal and stops there. The
// signature holds no colours, so it has to be emptied before render, or render would keep the
// content in the old ones.
void MirtStickerPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, AppTheme::of(this).colors.surfaceContainerLow);
        if (pal != palette()) {
            setPalette(pal);
            _shownFor.clear();
            if (_scope) render();
        }
    }
}

// May run from inside a click on a widget it removes, as with a tab or the retry button, so the
// deletion waits for the event loop. Until then the old widgets are hidden and their names
// emptied, because the new content reuses the same names. Safe to call without content.
void MirtStickerPanel::clear() {
    if (!_content) return;
    _content->hide();
    for (auto* keyed : _content->findChildren<QWidget*>()) keyed->setObjectName(QString());
    _content->deleteLater();
    _content = nullptr;
}

// The checks run in a fixed order, and each state returns before the next is looked at. Each one
// compares its tag with _shownFor first and stores it before building. In all states without packs
// _shownPack is reset, so it does not name a pack that is no longer on screen.
void MirtStickerPanel::render() {
    auto* container = _container.get();
    if (!_scope || !container) return;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::of(this).colors.surfaceContainerLow);
    setPalette(pal);
    const bool hidden = _scope->watch(mirtHideStickersProvider);
    // Comes before the pack list is read, so hidden stickers show neither a spinner nor an error.
    // The panel stays in place, just without content.
    if (hidden) {
        if (_shownFor != u"hidden"_s) {
            clear();
            _shownFor = u"hidden"_s;
        }
        _shownPack.reset();
        return;
    }
    const auto state = _scope->watch(mirtMyStickerPacksProvider);
    QPointer<MirtStickerPanel> self(this);
    // An error counts only when there is no value. If a reload fails while an earlier list is
    // still held, the panel goes on to show that list.
    if (!state.hasValue() && state.hasError()) {
        const QString text = u"貼圖載入失敗："_s + mirtErrorText(state.error());
        // The text is part of the tag, so a second failure with another reason replaces the
        // message, while the same one leaves it standing.
        if (_shownFor == u"error:"_s + text) return;
        _shownFor = u"error:"_s + text;
        _shownPack.reset();
        showMessage(u"stickerPanelFailed"_s, u"cloud_off"_s, text, u"stickerPanelRetry"_s, u"重試"_s, QString(), [self] {
            // Dropping the provider's state makes it load anew; the watch on it then brings render
            // back with the result.
            if (auto* c = self ? self->_container.get() : nullptr) c->invalidate(mirtMyStickerPacksProvider);
        });
        return;
    }
    if (!state.hasValue()) {
        if (_shownFor == u"loading"_s) return;
        _shownFor = u"loading"_s;
        _shownPack.reset();
        clear();
        _content = new QWidget(this);
        auto* box = new QVBoxLayout(_content);
        auto* spinner = new MirtSpinner(28, 3, _content);
        spinner->setObjectName(u"stickerPanelLoading"_s);
        box->addWidget(spinner, 0, Qt::AlignCenter);
        _column->addWidget(_content);
    // Shown explicitly, as a child added to a visible parent would otherwise wait for the next
    // turn of the event loop.
    _content->show();
        return;
    }
    QList<MirtStickerPackView> packs;
    const QList<MirtStickerPackView> mine = state.valueOrNull().value_or(QList<MirtStickerPackView>{});
    // The same list also holds emoji packs, which belong to the emoji panel. A user with nothing
    // but emoji packs therefore gets the empty message here.
    for (const auto& p : mine) {
        if (p.kind == MirtStickerPackKind::sticker) packs << p;
    }
    if (packs.isEmpty()) {
        if (_shownFor == u"empty"_s) return;
        _shownFor = u"empty"_s;
        _shownPack.reset();
        // The button leads to the management page, as a pack cannot be added from the panel
        // itself.
        showMessage(u"stickerPanelEmpty"_s, u"emoji_emotions_outlined"_s, u"還沒有加入任何貼圖"_s,
                    u"stickerPanelAdd"_s, u"到「管理貼圖」加入"_s, u"add"_s, [self] {
                        if (self) self->manage();
                    });
        return;
    }
    showPacks(packs);
}

// Replaces the content with a centred icon, a text and, if buttonText is not empty, a button. The
// caller sets _shownFor beforehand, since this method does not touch it. key names the inner
// widget, and key with "Text" added names the label.
void MirtStickerPanel::showMessage(const QString& key, const QString& icon, const QString& text,
                                   const QString& buttonKey, const QString& buttonText, const QString& buttonIcon,
                                   std::function<void()> onButton) {
    clear();
    const auto& theme = AppTheme::of(this);
    // The message sits in a scroll area so that a low panel scrolls it instead of cutting off the
    // button. This scroll area itself becomes _content, so clear removes all of it at once.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    mirtUseThinScrollBars(scroll);
    auto* inner = new QWidget;
    inner->setObjectName(key);
    auto* box = new QVBoxLayout(inner);
    box->setContentsMargins(24, 16, 24, 16);
    box->setSpacing(10);
    // Together with the stretch after the button this keeps the message in the vertical middle.
    box->addStretch(1);
    auto* picture = new QLabel(inner);
    picture->setPixmap(MirtIcons::pixmap(icon, 40, theme.colors.outline, devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    box->addWidget(picture);
    auto* label = new QLabel(text, inner);
    label->setObjectName(key + u"Text"_s);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(theme.font(AppTextStyle::bodyMedium));
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
    label->setPalette(lp);
    box->addWidget(label);
    if (!buttonText.isEmpty()) {
        auto* button = new QPushButton(buttonText, inner);
        button->setObjectName(buttonKey);
        if (!buttonIcon.isEmpty()) button->setIcon(MirtIcons::icon(buttonIcon));
        // The icon decides the look: a button with one is tonal, like the one for adding packs,
        // and one without is plain text, like the retry.
        mirtStyleButton(button, buttonIcon.isEmpty() ? MirtButtonStyle::text : MirtButtonStyle::tonal);
        connect(button, &QPushButton::clicked, this, [onButton] {
            if (onButton) onButton();
        });
        box->addWidget(button, 0, Qt::AlignHCenter);
    }
    box->addStretch(1);
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    _content = scroll;
    _column->addWidget(_content);
    _content->show();
}

// Requires a non-empty list, because it starts from packs.first(); render has already dealt with
// the empty case. The list must also stay unchanged during the call, as shown points into it.
void MirtStickerPanel::showPacks(const QList<MirtStickerPackView>& packs) {
    const MirtStickerPackView* shown = &packs.first();
    for (const auto& p : packs) {
        // Without a choice, or when the chosen pack has gone, the first pack stays selected.
        // _chosen is not cleared, so the choice holds again if the pack returns to the list.
        if (_chosen && p.id == *_chosen) {
            shown = &p;
            break;
        }
    }
    // Rebuilt only when the packs or the shown pack changed.
    QStringList sig{u"packs"_s, shown->id};
    // Adds id, name, cover and sticker count for each pack. Two packs "a" and "b" with "b" shown
    // give "packs|b|a:…|b:…", so a tap on "a" changes the second field and leads to a rebuild. The
    // leading "packs" keeps the signature apart from the tags of the other states.
    for (const auto& p : packs) sig << p.id + u':' + p.name + u':' + p.coverUrl + u':' + QString::number(p.stickers.size());
    const QString signature = sig.join(u'|');
    _shownPack = shown->id;
    if (signature == _shownFor) return;
    _shownFor = signature;
    clear();

    auto* container = _container.get();
    // A container that is gone gives a null factory here instead of a null dereference.
    const auto images = container ? container->read(mirtImageProviderFactory) : nullptr;
    const auto& theme = AppTheme::of(this);
    QPointer<MirtStickerPanel> self(this);
    _content = new QWidget(this);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(_content);
    bar->setFixedHeight(kStickerBarHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 4, 4, 4);
    barRow->setSpacing(0);
    auto* tabScroll = new QScrollArea(bar);
    tabScroll->setObjectName(u"stickerPanelTabs"_s);
    tabScroll->setFrameShape(QFrame::NoFrame);
    // The tab row grows with the viewport when there is room and scrolls sideways when the packs
    // need more. The vertical bar stays off, since it would take width from a row that is one tab
    // high.
    tabScroll->setWidgetResizable(true);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mirtUseThinScrollBars(tabScroll);
    auto* tabs = new QWidget;
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(2);
    for (const auto& p : packs) {
        auto* cover = new MirtStickerCover(images, p.fullCoverUrl(), kStickerCoverSide, false);
        cover->setFixedSize(kStickerCoverSide, kStickerCoverSide);
        const QString id = p.id;
        // The id is copied, as p ends with this method, while the tab lives on. The tap records
        // the choice and calls render, which replaces this tab during its own click; that works
        // because clear defers the deletion.
        auto* tab = new MirtPanelCenterTap(cover, [self, id] {
            if (!self) return;
            self->_chosen = id;
            self->render();
        }, tabs);
        tab->setObjectName(u"stickerTab_"_s + p.id);
        tab->setFixedSize(48, 44);
        tab->setToolTip(p.name);
        tab->setAccessibleName(p.name);
        tab->setSelected(p.id == shown->id);
        tabRow->addWidget(tab);
    }
    // Takes up the spare width, so a few tabs stay at the left instead of spreading over the bar.
    tabRow->addStretch(1);
    tabScroll->setWidget(tabs);
    // Has to follow setWidget, which switches the filling on. With it off here and on the
    // viewport, the panel's ground shows behind the tabs.
    tabs->setAutoFillBackground(false);
    tabScroll->viewport()->setAutoFillBackground(false);
    // The stretch of 1 gives the tabs all the width the manage button leaves, so the button stays
    // at the right edge however many packs there are.
    barRow->addWidget(tabScroll, 1);
    auto* manageButton = new QToolButton(bar);
    manageButton->setObjectName(u"stickerPanelManage"_s);
    manageButton->setIcon(MirtIcons::icon(u"settings_outlined"_s));
    manageButton->setIconSize(QSize(22, 22));
    manageButton->setFixedSize(40, 40);
    manageButton->setAutoRaise(true);
    manageButton->setAccessibleName(u"管理貼圖"_s);
    mirtSetTooltip(manageButton, u"管理貼圖"_s);
    connect(manageButton, &QToolButton::clicked, this, [self] {
        if (self) self->manage();
    });
    barRow->addWidget(manageButton);
    column->addWidget(bar);

    auto* divider = new QFrame(_content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::WindowText, theme.colors.outlineVariant);
    divider->setPalette(dp);
    column->addWidget(divider);

    // Replaces the grid alone; the bar above is already built, so the user can still choose
    // another pack or open the management page.
    if (shown->stickers.isEmpty()) {
        auto* empty = new QWidget(_content);
        empty->setObjectName(u"stickerPackEmpty"_s);
        auto* box = new QVBoxLayout(empty);
        box->addStretch(1);
        auto* picture = new QLabel(empty);
        picture->setPixmap(MirtIcons::pixmap(u"image_outlined"_s, 40, theme.colors.outline, devicePixelRatioF()));
        picture->setAlignment(Qt::AlignCenter);
        box->addWidget(picture);
        auto* label = new QLabel(u"這包沒有貼圖"_s, empty);
        label->setObjectName(u"stickerPackEmptyText"_s);
        label->setAlignment(Qt::AlignCenter);
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
        label->setPalette(lp);
        box->addWidget(label);
        box->addStretch(1);
        // The stretch makes the message fill the height under the bar and divider. The grid below
        // is added in the same way, so both follow setPanelHeight without a rebuild.
        column->addWidget(empty, 1);
    } else {
        auto* gridScroll = new QScrollArea(_content);
        gridScroll->setObjectName(u"stickerPanelGrid"_s);
        gridScroll->setFrameShape(QFrame::NoFrame);
        gridScroll->setWidgetResizable(true);
        // The grid fits its cells to the given width, so there is nothing to scroll to sideways.
        gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        mirtUseThinScrollBars(gridScroll);
        auto* holder = new QWidget;
        auto* holderBox = new QVBoxLayout(holder);
        holderBox->setContentsMargins(8, 8, 8, 8);
        auto* grid = new MirtStickerGrid(kStickerCellMax, kStickerCellGap);
        for (const auto& sticker : shown->stickers) {
            auto* view = new MirtStickerView(images, sticker, kStickerSide, false);
            // The cell centres its child by the child's own size and does not resize it, so the
            // view needs a fixed one.
            view->setFixedSize(kStickerSide, kStickerSide);
            // The sticker is copied for the same reason as the tab's id: its list ends before the
            // tap comes. An empty _send makes the tap do nothing.
            auto* cell = new MirtPanelCenterTap(view, [self, sticker] {
                if (self && self->_send) self->_send(sticker);
            }, grid);
            cell->setObjectName(u"stickerCell_"_s + sticker.id);
            cell->setToolTip(u"送出貼圖"_s);
            cell->setAccessibleName(u"送出貼圖"_s);
            grid->addCell(cell);
        }
        // Adding the grid to the holder's layout gives it its parent. The stretch after it keeps a
        // short grid at the top instead of letting it spread over the height.
        holderBox->addWidget(grid);
        holderBox->addStretch(1);
        gridScroll->setWidget(holder);
        holder->setAutoFillBackground(false);
        gridScroll->viewport()->setAutoFillBackground(false);
        column->addWidget(gridScroll, 1);
    }
    _column->addWidget(_content);
    _content->show();
}

// Reached from both the empty message and the bar's button. The container may be gone, the
// navigator may be null, or its push may not be set; in each case the click does nothing.
void MirtStickerPanel::manage() {
    auto* container = _container.get();
    const auto nav = container ? container->read(mirtPageNavigatorProvider) : nullptr;
    if (nav && nav->push) nav->push(u"/stickers"_s);
}
