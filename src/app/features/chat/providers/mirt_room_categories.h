#pragma once

#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/subscription.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MirtChatApi;
class MirtChatRepository;
class PreferencesStore;

// The user's room categories in display order with the uncategorised chip's position. The
// position and the reorder flag are part of the state so that watchers redraw when only they
// change.
struct MirtRoomCategoriesState {
    QList<MirtRoomCategoryView> categories;  // sortMirtRoomCategories order
    qint64 uncategorizedAfter = 0;
    bool reordering = false;  // dragging is disabled while a reorder runs

    bool operator==(const MirtRoomCategoriesState&) const = default;
};

// The user's categories, mirrored from the server: created, renamed, deleted and reordered
// there, following its pushes and fetched again after every reconnect. Every operation takes a
// number when it starts; of overlapping ones the later start wins. Names are normalised before
// they are sent; limits are the calling screens' (and the server's).
class MirtRoomCategories final : public StateNotifier<MirtRoomCategoriesState>,
                                 public std::enable_shared_from_this<MirtRoomCategories> {
public:
    MirtRoomCategories(Ref ref, std::shared_ptr<MirtChatApi> api, std::optional<qint64> userId,
                       MirtRoomCategoriesState initial);

    // The created category, or none when the session changed meanwhile. Nothing changes before
    // the server answered. The four operations fail with "尚未登入" when signed out.
    QCoro::Task<std::optional<MirtRoomCategoryView>> create(QString name);
    QCoro::Task<void> rename(qint64 categoryId, QString name);
    QCoro::Task<void> remove(qint64 categoryId);
    // ids: the categories in their new order; uncategorizedIndex: the uncategorised chip's
    // place among them. Shown at once and rolled back on failure unless something newer was
    // applied; a second reorder while one runs is ignored.
    QCoro::Task<void> reorder(QList<qint64> ids, int uncategorizedIndex);
    // A fetch started after the last socket ready is shared; fails with the fetch's error.
    QCoro::Task<void> refresh();

    QList<qint64> chipOrder() const;
    // Distinct for every build in the process, so a generation read before a rebuild is never
    // taken for the current one.
    quint64 generation() const { return _generation; }
    bool isCurrent(quint64 generation) const;
    bool isReordering() const { return _reordering; }
    qint64 uncategorizedAfter() const { return state().uncategorizedAfter; }

    // Follows this repository's server messages from now on (none: stops).
    void follow(const std::shared_ptr<MirtChatRepository>& repository);
    // A background refresh whose failure is reported with label.
    void refreshReported(QString label);

private:
    struct Fetch {
        quint64 number = 0;
        SharedTask<void> task;
    };

    static QCoro::Task<std::optional<MirtRoomCategoryView>> runCreate(
        std::shared_ptr<MirtRoomCategories> self, QString name);
    static QCoro::Task<void> runRename(std::shared_ptr<MirtRoomCategories> self, qint64 id, QString name);
    static QCoro::Task<void> runRemove(std::shared_ptr<MirtRoomCategories> self, qint64 id);
    static QCoro::Task<void> runReorder(std::shared_ptr<MirtRoomCategories> self, QList<qint64> ids,
                                        int uncategorizedIndex);
    static QCoro::Task<void> fetch(std::shared_ptr<MirtRoomCategories> self, quint64 number);
    static QCoro::Task<void> reportFailure(QCoro::Task<void> task,
                                           std::weak_ptr<MirtRoomCategories> weak, QString label);
    void onEvent(const MirtServerMessage& message);
    void apply(QList<MirtRoomCategoryView> categories, quint64 number,
               std::optional<qint64> uncategorizedAfter);
    void show(QList<MirtRoomCategoryView> categories, qint64 uncategorizedAfter);
    qint64 requireUser() const;
    bool stale(quint64 generation, qint64 userId) const;
    void onDispose() override;

    Ref _ref;
    std::shared_ptr<MirtChatApi> _api;
    std::optional<qint64> _uid;
    quint64 _generation;
    quint64 _operations = 0;
    quint64 _applied = 0;
    quint64 _readyMark = 0;
    bool _reordering = false;
    std::optional<Fetch> _fetch;
    Subscription _sub;
    CancelToken _cancel;
};

// The chat list's category filter: a category id, -1 for the uncategorised rooms, or none for
// all rooms. Remembered per user in the preferences; a remembered category that is gone reads as
// none but stays remembered, so the filter returns with the category.
class MirtSelectedRoomCategory final : public StateNotifier<std::optional<qint64>> {
public:
    static QString prefsKey(qint64 userId);

    MirtSelectedRoomCategory(Ref ref, std::shared_ptr<PreferencesStore> store,
                             std::optional<qint64> userId, const QList<MirtRoomCategoryView>& categories);

    void select(std::optional<qint64> value);
    // The category list changed from previous to next.
    void categoriesChanged(const QList<MirtRoomCategoryView>& previous,
                           const QList<MirtRoomCategoryView>& next);

private:
    std::optional<qint64> resolve(const QList<MirtRoomCategoryView>& categories) const;
    bool stillSignedIn() const;

    Ref _ref;
    std::shared_ptr<PreferencesStore> _store;
    std::optional<qint64> _uid;
    std::optional<qint64> _remembered;
};

// Both live as long as the container and are rebuilt when the signed-in user changes.
extern const NotifierProvider<MirtRoomCategories> mirtRoomCategoriesProvider;
extern const NotifierProvider<MirtSelectedRoomCategory> mirtSelectedRoomCategoryProvider;
