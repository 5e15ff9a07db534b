#pragma once

#include "features/chat/logic/search/message_search_controller.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/providers.h"
#include "foundation/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtKeyedListView;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SearchProgressLine;
class SearchResultsModel;
class WatchScope;

// The search page's search function for a room (none: all rooms): the signed-in repository's
// search, none while nobody is signed in. Tests script it.
using SearchScreenSearch = std::function<MirtMessageSearchController::SearchFn(std::optional<qint64> roomId)>;
extern const Provider<SearchScreenSearch> searchScreenSearchProvider;

// "/search": message search in all rooms or one. The field feeds one search controller (300 ms
// after the last key, the search action at once); the body shows the prompt, the failure with
// its retry, the results without blocked senders (further pages load near the end, automatic
// loads at most five per query while nothing is visible, then a button), or that nothing
// matched. A tap opens the conversation at the message. A new repository starts the search
// over with the field's text.
class SearchScreen final : public QWidget {
    Q_OBJECT
public:
    using OpenMessage = std::function<void(qint64 roomId, const QString& messageId)>;
    static constexpr int kQueryLimit = 50;
    static constexpr int kLoadMoreDistance = 200;

    SearchScreen(ProviderContainer& container, std::optional<qint64> roomId, OpenMessage open = {},
                 MirtClock& clock = MirtClock::system(), QWidget* parent = nullptr);
    ~SearchScreen() override;

    std::optional<qint64> roomId() const { return _roomId; }
    QLineEdit* field() const { return _field; }
    MirtKeyedListView* list() const { return _list; }
    const MirtMessageSearchController& controller() const { return *_ctl; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void makeController();
    void render();
    void renderBody(const MirtMessageSearchState& state);
    void onScroll();
    void onPage(bool firstPage);
    void onTap(const QModelIndex& index);
    void scheduleAutoLoad();
    enum class LoadBy { scroll, automatic, button };
    static QCoro::Task<void> runLoadMore(QPointer<SearchScreen> self,
                                         std::shared_ptr<MirtMessageSearchController> ctl, LoadBy by);

    ProviderContainerHandle _container;
    std::optional<qint64> _roomId;
    OpenMessage _open;
    MirtClockHandle _clock;
    std::shared_ptr<MirtMessageSearchController> _ctl;
    Subscription _ctlChanges;
    Subscription _repositoryWatch;
    bool _autoPending = false;
    bool _scrollPending = false;

    QLineEdit* _field;
    QToolButton* _clear;
    SearchProgressLine* _progress;
    QStackedWidget* _body;
    QLabel* _prompt;
    QWidget* _failed;
    QLabel* _failedText;
    QLabel* _none;
    QWidget* _busy;
    QWidget* _more;
    QWidget* _blank;
    MirtKeyedListView* _list;
    SearchResultsModel* _rows;
    std::unique_ptr<WatchScope> _scope;
};
