#pragma once

#include "features/chat/logic/search/message_search_controller.h"
#include "features/chats/list/chat_list_order.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/providers.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatSearchListModel;
class MirtChatRepository;
class MirtKeyedListView;
class MirtRoomListModel;
class ProviderContainer;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class WatchScope;
struct MirtRoomView;

// The message search of the chat list: the signed-in user's repository search, no answer while
// nobody is signed in. Previews put fixed pages in its place.
extern const Provider<MirtMessageSearchController::SearchFn> chatListMessageSearchProvider;

// Where the chat list leads. The routing layer fills these in; the list knows no paths.
struct ChatListNavigation {
    std::function<void(qint64 roomId)> openRoom;
    std::function<void(qint64 roomId, QString messageId)> openMessage;
    std::function<void()> showChats;  // back to the chats home
    std::function<void()> openSearch;
    std::function<void()> createGroup;
};

// The chats home's list: title bar, connection strip, the chips' row, one search field for
// rooms and messages, and the room list or the combined search results. Room rows open their
// room, their menu on a right click and drag out as list keys (the chips take the drop).
class RoomCategoryChips;

class ChatListPane : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kSearchDebounceMs = 400;
    static constexpr int kSearchMinRunes = 2;

    ChatListPane(ProviderContainer& container, std::optional<qint64> selectedRoomId,
                 ChatListNavigation navigation, MirtClock& clock = MirtClock::system(),
                 QWidget* parent = nullptr);
    ~ChatListPane() override;

    std::optional<qint64> selectedRoomId() const { return _selected; }
    void setSelectedRoomId(std::optional<qint64> roomId);

    const MirtMessageSearchController& messageSearch() const { return *_msgSearch; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderSearch(const QList<MirtRoomView>& shown, const QList<MirtRoomView>& all,
                      std::optional<qint64> filter, const QString& categoryName, const QDateTime& now,
                      const QSet<qint64>& blocked, std::optional<qint64> myId);
    void setQuery(const QString& text);
    void makeSearch();
    void onKeyTap(const QString& key);
    void showAll();
    void toast(const QString& text);
    void checkFill();
    void onScroll();
    void menu(qint64 roomId, QPoint globalPos);
    void followDrag(bool running);
    static QCoro::Task<void> runMenu(QPointer<ChatListPane> self, MirtRoomView room, QPoint globalPos);
    enum class LoadMoreBy { scroll, automatic, button };
    static QCoro::Task<void> runLoadMore(QPointer<ChatListPane> self, LoadMoreBy by);

    ProviderContainerHandle _container;  // null once the session's container has gone
    std::optional<qint64> _selected;
    ChatListNavigation _nav;
    MirtClockHandle _clock;
    std::unique_ptr<WatchScope> _scope;
    std::shared_ptr<MirtMessageSearchController> _msgSearch;
    Subscription _searchChanges;
    Subscription _repositoryWatch;
    QString _query;
    ChatListOrder _order;
    // While a room or a chip is dragged: feeds the pointer's place to the chips, wherever it
    // goes, so that their ends scroll from just above and below the row too.
    MirtTimer _dragFollow;
    bool _fillPending = false;
    bool _autoPending = false;

    QLineEdit* _field = nullptr;
    QWidget* _chipsSlot = nullptr;
    RoomCategoryChips* _chips = nullptr;
    QStackedWidget* _body = nullptr;
    QWidget* _loading = nullptr;
    QLabel* _error = nullptr;
    QWidget* _empty = nullptr;
    MirtKeyedListView* _list = nullptr;
    MirtRoomListModel* _rooms = nullptr;
    MirtKeyedListView* _searchList = nullptr;
    ChatSearchListModel* _searchRows = nullptr;
};
