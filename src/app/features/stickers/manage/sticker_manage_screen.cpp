/*
 * Shows either a notice or the two sticker tabs, depending on one watched flag. render() rebuilds
 * the body only when that flag differs from the one last drawn, so other runs leave the tabs and
 * their contents alone. The tabs send their messages back through the callbacks in
 * StickerManageToasts, which end in toast() and fail() on this page.
 */
#include "features/stickers/manage/sticker_manage_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_tab_button.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/stickers/manage/sticker_manage_tabs.h"
#include "features/stickers/manage/sticker_manage_texts.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

StickerManageScreen::StickerManageScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"StickerManageScreen"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(mirtPageBar(container, u"管理貼圖"_s));
    // The scope must exist before the first render(), which returns without drawing when there is
    // none.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

StickerManageScreen::~StickerManageScreen() = default;

void StickerManageScreen::render() {
    auto* container = _container.get();
    if (!_scope || !container) return;
    const bool hidden = _scope->watch(mirtHideStickersProvider);
    if (int(hidden) == _shownHidden) return;
    _shownHidden = int(hidden);
    if (_body) {
        // The old body lives on until the event loop deletes it, so it is hidden now to keep it
        // from showing next to its successor.
        _body->hide();
        // Clears the names inside the old body, so that a lookup by name cannot find an old widget
        // in place of the new one.
        for (auto* keyed : _body->findChildren<QWidget*>()) keyed->setObjectName(QString());
        _body->deleteLater();
        _body = nullptr;
        // Both would point into the deleted body. While the notice is shown they stay empty, and
        // showTab() then does nothing.
        _stack = nullptr;
        _tabButtons.clear();
    }
    const auto& theme = AppTheme::of(this);
    if (hidden) {
        auto* label = new QLabel(u"貼圖功能僅限敦瑪員工使用"_s, this);
        label->setObjectName(u"stickerManageHidden"_s);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(theme.font(AppTextStyle::bodyLarge));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
        label->setPalette(pal);
        // The notice becomes the body, so the next change of the flag removes it in the same way
        // as the tabs.
        _body = label;
        layout()->addWidget(_body);
        return;
    }
    // The tabs get callbacks that hold the page weakly, so one that arrives after the page is gone
    // is dropped.
    QPointer<StickerManageScreen> self(this);
    StickerManageToasts toasts{
        [self](const QString& title, std::exception_ptr error) {
            if (self) self->fail(title, error);
        },
        [self](const QString& text) {
            if (self) self->toast(text);
        }};
    _body = new QWidget(this);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabs = new QWidget(_body);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(8, 0, 8, 0);
    tabRow->setSpacing(0);
    // The buttons must be in the same order as the pages added to _stack below, because showTab()
    // uses one index for both.
    _tabButtons = {new MirtTabButton(u"stickerManageTab_mine"_s, u"我的貼圖"_s, tabs),
                   new MirtTabButton(u"stickerManageTab_library"_s, u"共用庫"_s, tabs)};
    for (int i = 0; i < _tabButtons.size(); ++i) {
        tabRow->addWidget(_tabButtons[i], 1);
        connect(_tabButtons[i], &QAbstractButton::clicked, this,
                [this, i] { showTab(i); });
    }
    column->addWidget(tabs);
    auto* divider = new QFrame(_body);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::WindowText, theme.colors.outlineVariant);
    divider->setPalette(dp);
    column->addWidget(divider);
    // Both tabs live as long as the page, so the library keeps its place and its typed link.
    _stack = new QStackedWidget(_body);
    _stack->addWidget(new StickerMineTab(*container, toasts, _stack));
    _stack->addWidget(new StickerLibraryTab(*container, toasts, _stack));
    column->addWidget(_stack, 1);
    layout()->addWidget(_body);
    // Comes after the buttons and pages are in place, as showTab() needs both.
    showTab(0);
}

void StickerManageScreen::showTab(int index) {
    if (!_stack || index < 0 || index >= _tabButtons.size()) return;
    _tabButtons[index]->setChecked(true);
    _stack->setCurrentIndex(index);
}

void StickerManageScreen::toast(const QString& text) {
    // A result that comes in after the user has left the page is not announced.
    if (!isVisible()) return;
    if (auto* host = MirtSnackBarHost::nearest(this)) {
        // Shown for 4 seconds, in replace mode.
        host->show(MirtSnackBarSpec(text).withDuration(4000), MirtSnackBarMode::replace);
    }
}

void StickerManageScreen::fail(const QString& title, std::exception_ptr error) {
    const QString text = mirtStickerFailText(title, error);
    // Going through toast() gives failures the same visibility test and duration as other
    // messages.
    toast(text);
}
