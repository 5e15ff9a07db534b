/*
 * Shows announcements as a single list or, for an administrator, as two tabs with one's own
 * announcements and those to review. The screen's render() rebuilds the body when the admin flag
 * changes and otherwise only refreshes the badge on the review tab. Each list has a watch scope of
 * its own and chooses between spinner, failure, empty line and cards from its provider's state.
 * Retrying and pulling down both invalidate that provider, and the new state comes back through
 * the list's render().
 */
#include "features/announce/announcements_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/lists/mirt_list_state.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/announce/announce_card.h"
#include "features/announce/announce_entry_button.h"
#include "features/announce/state/announce_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A tab label with an optional count badge after it; underlined in the primary colour when chosen.
class AnnounceTabButton final : public QAbstractButton {
public:
    AnnounceTabButton(const QString& key, const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(key);
        setText(text);
        setCheckable(true);
        // Exclusivity works among buttons with the same parent, so the tabs have to be created in
        // one common widget. It also keeps a click on the chosen tab from unchecking it.
        setAutoExclusive(true);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        setFont(AppTheme::of(this).font(AppTextStyle::titleSmall));
    }
    void setBadge(const QString& badge) {
        // The screen sets the badge on each of its renders, so an unchanged text stops here and
        // causes no new layout. A changed one alters sizeHint(), hence updateGeometry() as well as
        // update().
        if (badge == _badge) return;
        _badge = badge;
        setAccessibleName(_badge.isEmpty() ? text() : text() + u' ' + _badge);
        updateGeometry();
        update();
    }
    const QString& badge() const { return _badge; }
    QSize sizeHint() const override { return {contentWidth() + 48, 44}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.05);
            p.fillRect(rect(), hover);
        }
        const int w = contentWidth();
        // Label and badge are centred together as one block, so the label moves left when a badge
        // appears.
        const int left = (width() - w) / 2;
        p.setFont(font());
        p.setPen(isChecked() ? c.primary : c.onSurfaceVariant);
        const int textW = fontMetrics().horizontalAdvance(text());
        p.drawText(QRect(left, 0, textW, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (!_badge.isEmpty()) {
            QFont bf = theme.font(AppTextStyle::labelSmall);
            bf.setBold(true);
            const QFontMetrics bm(bf);
            const int bh = 18;
            const int bw = std::max(bh, bm.horizontalAdvance(_badge) + 10);
            const QRectF badge(left + textW + 6, (height() - bh) / 2.0, bw, bh);
            p.setPen(Qt::NoPen);
            p.setBrush(c.error);
            p.drawRoundedRect(badge, bh / 2.0, bh / 2.0);
            p.setFont(bf);
            p.setPen(c.onError);
            p.drawText(badge, Qt::AlignCenter, _badge);
        }
        if (isChecked()) {
            // The underline reaches 8 pixels past the content on both sides but stays 8 pixels
            // away from the tab's edges. A tab 200 wide with content 64 wide gives min(184, 80) =
            // 80, starting at x = 60.
            const int line = std::min(width() - 16, w + 16);
            p.setPen(Qt::NoPen);
            p.setBrush(c.primary);
            p.drawRoundedRect(QRectF((width() - line) / 2.0, height() - 3, line, 3), 1.5, 1.5);
        }
    }
    // paintEvent() reads underMouse(), so a repaint is requested whenever the pointer crosses the
    // edge.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    // Has to use the same gap, padding, minimum width and bold font as paintEvent(), or the block
    // is no longer centred. A label 40 pixels wide with a badge text 7 wide gives 40 + 6 + max(18,
    // 17) = 64, and sizeHint() adds 48 to make 112.
    int contentWidth() const {
        int w = fontMetrics().horizontalAdvance(text());
        if (!_badge.isEmpty()) {
            QFont bf = AppTheme::of(this).font(AppTextStyle::labelSmall);
            bf.setBold(true);
            w += 6 + std::max(18, QFontMetrics(bf).horizontalAdvance(_badge) + 10);
        }
        return w;
    }
    QString _badge;
};

// One scope's list: a spinner, the failure with "重試", the cards, or a muted line when empty;
// pulled down it reloads.
class AnnounceScopeList final : public QWidget {
public:
    AnnounceScopeList(ProviderContainer& container, MirtAnnounceScope scope, QWidget* parent)
        : QWidget(parent), _container(container.handle()), _scope(scope) {
        const QString key = u"announceList_"_s + mirtAnnounceScopeKey(scope);
        setObjectName(key);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        _stack = new QStackedWidget;
        _state = new MirtListState(key, [this] { invalidate(); });
        _scroll = new QScrollArea;
        _scroll->setObjectName(key + u"Scroll"_s);
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        mirtUseThinScrollBars(_scroll);
        _content = new QWidget;
        _content->setObjectName(key + u"Content"_s);
        _column = new QVBoxLayout(_content);
        _column->setContentsMargins(16, 12, 16, 16);
        _column->setSpacing(8);
        _column->addStretch(1);
        _scroll->setWidget(_content);
        _stack->addWidget(_state);
        _stack->addWidget(_scroll);
        // The refresh gets a copy of the handle and the scope, not this, so one that is still
        // running when the list is destroyed touches no member.
        const ProviderContainerHandle handle = _container;
        _pull = new MirtPullToRefresh(_stack, [handle, scope]() { return refresh(handle, scope); }, this);
        _pull->track(_scroll);
        layout->addWidget(_pull);
        // Comes last because render() uses the stack, the state widget and the card column, and
        // returns early while _watch is null.
        _watch = std::make_unique<WatchScope>(this, container, [this] { render(); });
        render();
    }

private:
    // A snapshot of the provider in one shape for both scopes. The list may be present together
    // with an error; render() then shows the list and ignores the error.
    struct Shown {
        std::optional<QList<MirtAnnounceView>> list;
        std::exception_ptr error;
    };

    static QCoro::Task<void> refresh(ProviderContainerHandle handle, MirtAnnounceScope scope) {
        auto* c = handle.get();
        if (!c) co_return;
        try {
            if (scope == MirtAnnounceScope::mine) {
                c->invalidate(mirtMyAnnouncementsProvider);
                // Invalidating comes first so that the future belongs to a new load. Awaiting it
                // keeps the refresh task open until that load has ended, well or badly.
                auto task = c->future(mirtMyAnnouncementsProvider);
                co_await std::move(task);
            } else {
                c->invalidate(mirtAnnounceReviewProvider);
                auto task = c->future(mirtAnnounceReviewProvider);
                co_await std::move(task);
            }
        } catch (const std::exception&) {
            // The list shows its own failure.
        }
    }

    void invalidate() {
        if (auto* c = _container.get()) {
            // The two providers have different types, so both branches are cast to the common base
            // to give the conditional expression a single type.
            c->invalidate(_scope == MirtAnnounceScope::mine ? static_cast<const ProviderBase&>(mirtMyAnnouncementsProvider)
                                                            : static_cast<const ProviderBase&>(mirtAnnounceReviewProvider));
        }
    }

    Shown read() {
        Shown out;
        if (_scope == MirtAnnounceScope::mine) {
            const auto v = _watch->watch(mirtMyAnnouncementsProvider);
            out.list = v.valueOrNull();
            out.error = v.hasError() ? v.error() : nullptr;
        } else {
            const auto v = _watch->watch(mirtAnnounceReviewProvider);
            // There are two levels of absence here. No outer value means nothing has loaded yet,
            // while a loaded but null result counts as an empty list, so it shows the empty line
            // and not an endless spinner.
            if (const auto value = v.valueOrNull()) {
                out.list = *value ? (*value)->announcements : QList<MirtAnnounceView>{};
            }
            out.error = v.hasError() ? v.error() : nullptr;
        }
        return out;
    }

    void render() {
        auto* container = _container.get();
        if (!_watch || !container) return;
        const Shown shown = read();
        if (!shown.list) {
            if (shown.error) {
                _state->setState(false, u"載入失敗："_s + mirtErrorText(shown.error), true);
            } else {
                _state->setState(true, {}, false);
            }
            _stack->setCurrentWidget(_state);
            // Forgets which list the cards belong to, so the next list that arrives is compared
            // with nothing and its cards are built anew.
            _cardsOf.reset();
            return;
        }
        if (shown.list->isEmpty()) {
            _state->setState(false, _scope == MirtAnnounceScope::review ? u"目前沒有公告需要審核"_s : u"還沒有送出過公告"_s,
                             false);
            _stack->setCurrentWidget(_state);
            _cardsOf = shown.list;
            clearCards();
            return;
        }
        _stack->setCurrentWidget(_scroll);
        // Compared by content, so a reload that brings the same announcements keeps the existing
        // cards and the scroll position.
        if (_cardsOf == shown.list) return;
        _cardsOf = shown.list;
        clearCards();
        for (const auto& a : *shown.list) {
            auto* card = new AnnounceCard(*container, a, _scope == MirtAnnounceScope::review, _content);
            // Inserted in front of the trailing stretch, which keeps the provider's order and
            // holds the cards at the top.
            _column->insertWidget(_column->count() - 1, card);
        }
    }

    void clearCards() {
        // The cards are hidden at once but deleted only from the event loop, so a card whose own
        // handler led here is not destroyed while that handler still runs.
        for (auto* card : _content->findChildren<AnnounceCard*>(Qt::FindDirectChildrenOnly)) {
            card->hide();
            // A card being replaced keeps no key that a search could find.
            for (auto* w : card->findChildren<QWidget*>()) w->setObjectName(QString());
            card->setObjectName(QString());
            card->deleteLater();
        }
    }

    ProviderContainerHandle _container;
    MirtAnnounceScope _scope;
    std::unique_ptr<WatchScope> _watch;
    QStackedWidget* _stack;
    MirtListState* _state;
    QScrollArea* _scroll;
    QWidget* _content;
    QVBoxLayout* _column;
    MirtPullToRefresh* _pull;
    std::optional<QList<MirtAnnounceView>> _cardsOf;
};

}  // namespace

AnnouncementsScreen::AnnouncementsScreen(ProviderContainer& container, MirtAnnounceScope scope, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _scope(scope) {
    setObjectName(u"AnnouncementsScreen"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = mirtPageBar(container, u"公告"_s);
    auto* compose = new QToolButton(bar);
    compose->setObjectName(u"announceComposeButton"_s);
    compose->setIcon(MirtIcons::icon(u"edit"_s));
    compose->setIconSize(QSize(22, 22));
    compose->setAutoRaise(true);
    compose->setCursor(Qt::PointingHandCursor);
    compose->setToolTip(u"發佈公告"_s);
    compose->setAccessibleName(u"發佈公告"_s);
    connect(compose, &QToolButton::clicked, this, [this] {
        auto* c = _container.get();
        if (!c) return;
        const auto nav = c->read(mirtPageNavigatorProvider);
        if (nav && nav->push) nav->push(u"/announcements/new"_s);
    });
    mirtPageBarLayout(bar)->addWidget(compose);
    column->addWidget(bar);
    // The bar is complete by now; render() adds the body below it and needs the scope to exist.
    _watch = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

AnnouncementsScreen::~AnnouncementsScreen() = default;

// Without tabs only one's own announcements can be on screen, so that is the answer for a user who
// is not an administrator.
MirtAnnounceScope AnnouncementsScreen::shownScope() const {
    if (!_stack || _tabs.isEmpty()) return MirtAnnounceScope::mine;
    return _stack->currentIndex() == 1 ? MirtAnnounceScope::review : MirtAnnounceScope::mine;
}

// Does nothing without tabs, so asking for the review list has no effect on a user without them.
// The button and the page are switched together because nothing else ties them: index 0 is one's
// own list and 1 the review in both.
void AnnouncementsScreen::showTab(MirtAnnounceScope scope) {
    if (!_stack || _tabs.size() < 2) return;
    const int index = scope == MirtAnnounceScope::review ? 1 : 0;
    _tabs[index]->setChecked(true);
    _stack->setCurrentIndex(index);
}

void AnnouncementsScreen::render() {
    auto* container = _container.get();
    if (!_watch || !container) return;
    const bool admin = _watch->watch(mirtAnnounceIsAdminProvider);
    const int pending = _watch->watch(mirtAnnouncePendingCountProvider);
    // The body is rebuilt only when the admin flag differs from the one it was built for. A change
    // of the pending count alone skips to the badge at the end, leaving lists and scroll positions
    // untouched.
    if (int(admin) != _shownAdmin) {
        // The scope chooses the tab the first time there are tabs (the flag may come after a probe);
        // later the tab shown stays.
        const MirtAnnounceScope keep = _tabsShown ? shownScope() : _scope;
        // From here on the requested scope is no longer consulted. If the flag is lost and comes
        // back, shownScope() finds no tabs and gives one's own list, so the screen reopens there.
        if (admin) _tabsShown = true;
        _shownAdmin = int(admin);
        // _stack and _tabs point into the old body and are cleared with it, so showTab() and
        // shownScope() never see widgets awaiting deletion. This is why keep is worked out above,
        // while the old stack can still be asked.
        if (_body) {
            _body->hide();
            for (auto* keyed : _body->findChildren<QWidget*>()) keyed->setObjectName(QString());
            _body->deleteLater();
            _body = nullptr;
            _stack = nullptr;
            _tabs.clear();
        }
        const auto& theme = AppTheme::of(this);
        if (!admin) {
            _body = new AnnounceScopeList(*container, MirtAnnounceScope::mine, this);
        } else {
            _body = new QWidget(this);
            auto* col = new QVBoxLayout(_body);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            auto* tabs = new QWidget(_body);
            auto* row = new QHBoxLayout(tabs);
            row->setContentsMargins(8, 0, 8, 0);
            row->setSpacing(0);
            _tabs = {new AnnounceTabButton(u"announceTab_mine"_s, u"我的公告"_s, tabs),
                     new AnnounceTabButton(u"announceTab_review"_s, u"審核"_s, tabs)};
            for (int i = 0; i < _tabs.size(); ++i) {
                row->addWidget(_tabs[i], 1);
                // Listens to clicked and not toggled, because showTab() calls setChecked() itself
                // and would otherwise be entered again.
                connect(_tabs[i], &QAbstractButton::clicked, this, [this, i] {
                    showTab(i == 1 ? MirtAnnounceScope::review : MirtAnnounceScope::mine);
                });
            }
            col->addWidget(tabs);
            auto* divider = new QFrame(_body);
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedHeight(1);
            QPalette dp = divider->palette();
            dp.setColor(QPalette::WindowText, theme.colors.outlineVariant);
            divider->setPalette(dp);
            col->addWidget(divider);
            _stack = new QStackedWidget(_body);
            // The pages are added in the same order as the tabs, since showTab() uses one index
            // for both. Both lists are created right away, so each one watches its provider even
            // while the other is shown.
            _stack->addWidget(new AnnounceScopeList(*container, MirtAnnounceScope::mine, _stack));
            _stack->addWidget(new AnnounceScopeList(*container, MirtAnnounceScope::review, _stack));
            col->addWidget(_stack, 1);
            // Has to follow the filling of _tabs and _stack, as showTab() returns without effect
            // while either is missing.
            showTab(keep);
        }
        layout()->addWidget(_body);
    }
    // Runs on each render, also right after a rebuild, so new tabs get their badge immediately.
    // The cast holds because _tabs is filled only with AnnounceTabButton objects.
    if (_tabs.size() == 2) {
        // The review tab shows the count in full.
        static_cast<AnnounceTabButton*>(_tabs[1])->setBadge(pending > 0 ? QString::number(pending) : QString());
    }
}
