/*
 * Runs the message search page, for one room or for all of them. Typing feeds a controller;
 * changes of its state, and of the rooms, blocks or repository watched here, call render, which
 * picks one page of the stack and fills the list. Further pages are asked for by scrolling, by a
 * button, or automatically when the loaded ones leave nothing to show, and all three go through
 * runLoadMore. A new repository brings a new controller, so handlers look up _ctl when they run.
 * The controller and the watch scope must exist before the first render.
 */
#include "features/search/search_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/fields/mirt_character_limit.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/search/search_results_list.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// A thin line under the bar with a band running along it while a first page loads; it turns
// only while shown.
class SearchProgressLine final : public QWidget {
public:
    explicit SearchProgressLine(QWidget* parent = nullptr) : QWidget(parent), _run(new QVariantAnimation(this)) {
        setObjectName(u"searchProgress"_s);
        setFixedHeight(3);
        _run->setStartValue(0.0);
        _run->setEndValue(1.0);
        _run->setDuration(1200);
        _run->setLoopCount(-1);
        connect(_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent*) override { _run->start(); }
    void hideEvent(QHideEvent*) override { _run->stop(); }
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        QColor track = c.primary;
        track.setAlphaF(0.2);
        p.fillRect(rect(), track);
        const qreal t = _run->currentValue().toReal();
        // For a width of 600 the band is 200 and x runs from -200 to 600, so it comes in from the
        // left edge and leaves fully at the right before the loop starts over. Narrow bars keep a
        // band of 40.
        const int band = std::max(40, width() / 3);
        const int x = static_cast<int>(-band + t * (width() + band));
        p.fillRect(QRect(x, 0, band, height()), c.primary);
    }

private:
    QVariantAnimation* _run;
};

namespace {

QCoro::Task<std::optional<MirtSearchRes>> searchScreenSearchIn(ProviderContainerHandle handle, std::optional<qint64> roomId,
                                                               QString query, std::optional<QString> before) {
    auto* container = handle.get();
    // The repository is looked up anew for each search, and this shared pointer keeps it alive
    // while the search is awaited. With the container or the repository gone the result is
    // nullopt, not an error.
    std::shared_ptr<MirtChatRepository> repository = container ? container->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return std::nullopt;
    auto searching = repository->search(std::move(query), std::move(before), roomId);
    MirtSearchRes res = co_await std::move(searching);
    co_return res;
}

QLabel* searchNote(const QString& key, AppTextStyle style, const QColor& colour, QWidget* context) {
    auto* label = new QLabel;
    label->setObjectName(key);
    label->setFont(AppTheme::of(context).font(style));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(32, 24, 32, 24);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QWidget* searchCentred(const QString& key, QWidget* child, QWidget* second = nullptr) {
    auto* page = new QWidget;
    page->setObjectName(key);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    // One share of the free height goes above and two below: of 300 spare pixels, 100 and 200,
    // which puts the content a little above the middle.
    layout->addStretch(1);
    layout->addWidget(child, 0, Qt::AlignCenter);
    if (second) layout->addWidget(second, 0, Qt::AlignCenter);
    layout->addStretch(2);
    return page;
}

}  // namespace

const Provider<SearchScreenSearch> searchScreenSearchProvider(
    u"searchScreenSearchProvider"_s, [](Ref ref) -> SearchScreenSearch {
        // The handle is kept instead of the container, since the function built here can outlive
        // it.
        const auto handle = ref.container().handle();
        return [handle](std::optional<qint64> roomId) -> MirtMessageSearchController::SearchFn {
            return [handle, roomId](QString query, std::optional<QString> before) {
                return searchScreenSearchIn(handle, roomId, std::move(query), std::move(before));
            };
        };
    });

SearchScreen::SearchScreen(ProviderContainer& container, std::optional<qint64> roomId, OpenMessage open,
                           MirtClock& clock, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _open(std::move(open)),
      _clock(clock.handle()) {
    setObjectName(u"searchScreen"_s);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _field = new QLineEdit;
    _field->setObjectName(u"searchField"_s);
    _field->setFont(theme.font(AppTextStyle::bodyLarge));
    _field->addAction(MirtIcons::icon(u"search"_s, c.onSurfaceVariant), QLineEdit::LeadingPosition);
    mirtStyleInput(_field);
    MirtCharacterLimit::attach(_field, kQueryLimit);
    auto* fieldBox = new QWidget;
    auto* fieldRow = new QHBoxLayout(fieldBox);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(4);
    fieldRow->addWidget(_field, 1);
    _clear = new QToolButton;
    _clear->setObjectName(u"searchClear"_s);
    _clear->setIcon(MirtIcons::icon(u"close"_s));
    _clear->setIconSize(QSize(20, 20));
    _clear->setFixedSize(36, 36);
    _clear->setAutoRaise(true);
    _clear->setCursor(Qt::PointingHandCursor);
    _clear->setAccessibleName(u"清除"_s);
    mirtSetTooltip(_clear, u"清除"_s);
    _clear->hide();
    fieldRow->addWidget(_clear);
    layout->addWidget(mirtPageBar(container, QString(), fieldBox));

    _progress = new SearchProgressLine;
    _progress->hide();
    layout->addWidget(_progress);

    _body = new QStackedWidget;
    _prompt = searchNote(u"searchPrompt"_s, AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    _prompt->setText(u"輸入關鍵字搜尋訊息（最多 50 字）"_s);
    // This page must be added first: render shows it as widget 0.
    _body->addWidget(searchCentred(u"searchPromptPage"_s, _prompt));

    _failedText = searchNote(u"searchError"_s, AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    auto* retry = new QPushButton(u"重試"_s);
    retry->setObjectName(u"searchRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::tonal);
    connect(retry, &QPushButton::clicked, this, [this] { mirtSpawn(_ctl->retry()); });
    _failed = searchCentred(u"searchFailed"_s, _failedText, retry);
    _body->addWidget(_failed);

    _none = searchNote(u"searchEmpty"_s, AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    auto* noneIcon = new QLabel;
    noneIcon->setPixmap(MirtIcons::pixmap(u"search_off"_s, 48, c.outline, devicePixelRatioF()));
    _body->addWidget(searchCentred(u"searchEmptyPage"_s, noneIcon, _none));

    auto* busySpinner = new MirtSpinner(28, 3);
    busySpinner->setObjectName(u"searchLoadingMore"_s);
    _busy = searchCentred(u"searchBusyPage"_s, busySpinner);
    _body->addWidget(_busy);

    auto* moreButton = new QPushButton(u"載入更多結果"_s);
    moreButton->setObjectName(u"searchLoadMoreRetry"_s);
    mirtStyleButton(moreButton, MirtButtonStyle::tonal);
    connect(moreButton, &QPushButton::clicked, this, [this] { mirtSpawn(runLoadMore(this, _ctl, LoadBy::button)); });
    _more = searchCentred(u"searchMorePage"_s, moreButton);
    _body->addWidget(_more);

    _blank = new QWidget;
    _body->addWidget(_blank);

    _list = new MirtKeyedListView;
    _list->setObjectName(u"searchResults"_s);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Result rows are 80 high and the last row 56, so one height cannot stand for all.
    _list->setUniformItemSizes(false);
    _list->setMouseTracking(true);
    _rows = new SearchResultsModel(_list);
    _list->setItemDelegate(new SearchResultsDelegate(_list));
    _list->setModel(_rows);
    _body->addWidget(_list);
    layout->addWidget(_body, 1);

    connect(_list, &QAbstractItemView::clicked, this, &SearchScreen::onTap);
    connect(_list, &QAbstractItemView::activated, this, &SearchScreen::onTap);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // Fires for changes made by code too, so the clear button needs no call of its own to the
    // controller.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        _clear->setVisible(!text.isEmpty());
        _ctl->input(text);
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] { mirtSpawn(_ctl->searchNow(_field->text(), true)); });
    connect(_clear, &QToolButton::clicked, this, [this] {
        _field->clear();
        _field->setFocus();
    });

    makeController();
    // Another user (or none): the search starts over with what the field holds.
    const QPointer<SearchScreen> self(this);
    _repositoryWatch = container.listen(mirtChatRepositoryProvider, [self](const auto&, const auto&) {
        if (!self) return;
        self->makeController();
        // The new controller knows no query, and the field's text has not changed, so nothing else
        // would hand it over.
        self->_ctl->input(self->_field->text());
        self->render();
    });
    // render watches providers through this scope, so it is made before the first render; the
    // scope calls render again when a watched value changes.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    setFocusProxy(_field);
    render();
}

SearchScreen::~SearchScreen() {
    // Subscriptions end before the controller is disposed, so that nothing it sends on the way out
    // calls into a screen being destroyed.
    _ctlChanges.cancel();
    _repositoryWatch.cancel();
    // Disposed by hand, since a running runLoadMore holds its own share and can keep the
    // controller alive longer than the screen.
    if (_ctl) _ctl->dispose();
}

void SearchScreen::makeController() {
    if (_ctl) {
        _ctlChanges.cancel();
        _ctl->dispose();
    }
    auto* container = _container.get();
    SearchScreenSearch searchFor = container ? container->read(searchScreenSearchProvider) : SearchScreenSearch{};
    // Without a container or a search function, every search ends with nullopt, so the screen
    // still has a controller to call.
    MirtMessageSearchController::SearchFn search =
        searchFor ? searchFor(_roomId)
                  : [](QString, std::optional<QString>) -> QCoro::Task<std::optional<MirtSearchRes>> {
                        co_return std::nullopt;
                    };
    _ctl = std::make_shared<MirtMessageSearchController>(std::move(search), mirtClockOrSystem(_clock));
    // A load queued for the old controller must not keep the new one from queuing its own.
    _autoPending = false;
    const QPointer<SearchScreen> self(this);
    // The controller can outlive the screen, so its callbacks hold a QPointer, which turns null
    // when the screen is destroyed.
    _ctl->onPage = [self](bool firstPage) {
        if (self) self->onPage(firstPage);
    };
    _ctlChanges = _ctl->changes().listen([self](const MirtMessageSearchState&) {
        if (self) self->render();
    });
}

void SearchScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _field->setFocus();
}

void SearchScreen::render() {
    const auto rooms = _scope->watch(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{});
    QHash<qint64, QString> names;
    for (const auto& room : rooms) names.insert(room.id, room.name);
    if (!_roomId) {
        _field->setPlaceholderText(u"搜尋所有聊天室的訊息"_s);
    } else if (names.contains(*_roomId)) {
        _field->setPlaceholderText(u"搜尋「"_s + names.value(*_roomId) + u"」的訊息"_s);
    } else {
        _field->setPlaceholderText(u"搜尋此聊天室的訊息"_s);
    }
    const auto& state = _ctl->state();
    // Set before the early returns, so the line is right on every page.
    _progress->setVisible(state.loading);
    // The order of the tests matters: no query hides everything, then an error hides results
    // already held, and only then are the results looked at.
    if (!state.query) {
        _body->setCurrentWidget(_body->widget(0));
        return;
    }
    if (state.error) {
        _failedText->setText(u"搜尋失敗："_s + mirtErrorText(state.error));
        _body->setCurrentWidget(_failed);
        return;
    }
    const auto blocked = _scope->watch(mirtBlocksProvider);
    const auto repository = _scope->watch(mirtChatRepositoryProvider);
    const std::optional<qint64> myId = repository ? std::optional<qint64>(repository->myId()) : std::nullopt;
    // Blocks are applied at drawing and not to the stored results, so a changed block list takes
    // effect without a new search.
    const QList<MirtMessageView> visible = mirtHideBlockedViews(state.results, blocked, myId);
    if (visible.isEmpty()) {
        // Pages can hold messages and still show none, when all are hidden by blocks. Further
        // pages are then fetched without being asked for, until one shows something, a load fails
        // or kMaxAutoPages is reached; after that the user gets the button.
        const bool mayAuto = !state.loadMoreFailed && state.autoPages < MirtMessageSearchController::kMaxAutoPages;
        if (state.hasMore && !state.loading) {
            if (state.loadingMore) {
                _body->setCurrentWidget(_busy);
            } else if (mayAuto) {
                _body->setCurrentWidget(_busy);
                scheduleAutoLoad();
            } else {
                _body->setCurrentWidget(_more);
            }
        } else if (state.loading) {
            _body->setCurrentWidget(_blank);
        } else {
            _none->setText(u"找不到符合「"_s + *state.query + u"」的訊息"_s);
            // searchCentred's layout made the page the label's parent, so this is the page in the
            // stack.
            _body->setCurrentWidget(_none->parentWidget());
        }
        return;
    }
    // One reading for all rows, so that two messages of the same day cannot fall on different
    // sides of midnight.
    const QDateTime now = mirtClockOrSystem(_clock).now();
    QList<SearchResultsRow> rows;
    for (const auto& message : visible) {
        std::optional<QString> label;
        // Only a search over all rooms needs to say where a message is from; an unknown room 12
        // reads "聊天室 #12".
        if (!_roomId) {
            label = names.contains(message.roomId) ? names.value(message.roomId)
                                                   : u"聊天室 #"_s + QString::number(message.roomId);
        }
        MirtSearchResultTile tile{.message = message, .query = *state.query, .now = now, .roomLabel = label,
                                  .keyPrefix = u"search"_s};
        rows.append({.kind = SearchResultsRow::Kind::result, .key = tile.resultKey(), .result = tile,
                     .divider = !rows.isEmpty()});
    }
    if (state.hasMore || state.loadingMore) {
        // The button needs a failed load that is not being retried. Otherwise the ring stands,
        // even when no load runs yet: scrolling near it starts one.
        const bool button = state.loadMoreFailed && !state.loadingMore;
        rows.append({.kind = button ? SearchResultsRow::Kind::loadMore : SearchResultsRow::Kind::loadingMore,
                     .key = button ? u"searchLoadMoreRetry"_s : u"searchLoadingMore"_s,
                     .divider = true});
    }
    _rows->setRows(std::move(rows));
    _body->setCurrentWidget(_list);
}

void SearchScreen::scheduleAutoLoad() {
    // After this frame, once however often the page is drawn meanwhile.
    if (_autoPending) return;
    _autoPending = true;
    QTimer::singleShot(0, this, [self = QPointer<SearchScreen>(this)] {
        if (!self) return;
        // Cleared before the load starts, so that a render during it can queue the next one.
        self->_autoPending = false;
        mirtSpawn(runLoadMore(self, self->_ctl, LoadBy::automatic));
    });
}

void SearchScreen::onScroll() {
    // Another page of the stack may be showing while the hidden list's bar changes; such changes
    // must not load anything.
    if (!isVisible() || _body->currentWidget() != _list) return;
    const auto* bar = _list->verticalScrollBar();
    // When the rows do not fill the view, value and maximum are both 0 and this holds at once,
    // which is how onPage goes on filling it.
    if (bar->value() >= bar->maximum() - kLoadMoreDistance) mirtSpawn(runLoadMore(this, _ctl, LoadBy::scroll));
}

void SearchScreen::onPage(bool firstPage) {
    // A new search starts at the top; further pages leave the place alone.
    if (firstPage && _body->currentWidget() == _list) _list->verticalScrollBar()->setValue(0);
    // Once the page is laid out: keep loading while the results do not fill the view.
    if (_scrollPending) return;
    _scrollPending = true;
    QTimer::singleShot(0, this, [self = QPointer<SearchScreen>(this)] {
        if (!self) return;
        self->_scrollPending = false;
        self->onScroll();
    });
}

void SearchScreen::onTap(const QModelIndex& index) {
    const auto* row = _rows->rowAt(index.row());
    if (!row) return;
    // The ring's row has no result and so passes both tests by: a click on it does nothing.
    if (row->kind == SearchResultsRow::Kind::loadMore) {
        mirtSpawn(runLoadMore(this, _ctl, LoadBy::button));
        return;
    }
    if (row->result && _open) _open(row->result->message.roomId, row->result->message.id);
}

// Scrolling and the automatic loads never reset the count of automatic loads; the button does.
QCoro::Task<void> SearchScreen::runLoadMore(QPointer<SearchScreen> self, std::shared_ptr<MirtMessageSearchController> ctl,
                                            LoadBy by) {
    // The screen is held weakly and the controller strongly: the load needs the controller to its
    // end, while the screen may be closed meanwhile.
    if (!self || !ctl) co_return;
    auto loading = by == LoadBy::automatic ? ctl->autoLoadMore()
                   : by == LoadBy::button  ? ctl->retryMore()
                                           : ctl->loadMore();
    const auto failed = co_await std::move(loading);
    // self is tested again because the await may have outlasted the screen; on a hidden screen the
    // error is not shown.
    if (failed && self && self->isVisible()) showMirtError(self, u"載入更多結果"_s, *failed);
}
