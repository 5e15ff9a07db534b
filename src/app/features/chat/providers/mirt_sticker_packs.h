#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_sticker.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class MirtChatApi;

// The user's own packs: loading, the list in the user's order, or the load's error.
using MirtStickerPacksState = AsyncValue<QList<MirtStickerPackView>>;

inline constexpr int kMirtMaxMyStickerPacks = 50;

// add() with the list full; its message is shown to the user.
class MirtStickerLimitError : public MirtError {
public:
    MirtStickerLimitError() : MirtError(QStringLiteral("「我的貼圖」最多 50 包")) {}
};

// True when the state is a loaded list with no load running on it.
bool mirtStickerMineReady(const MirtStickerPacksState& state);

// Saves of the user's list, one after another. One per container, so saves made before a
// rebuild of the holder still run in order and the next build loads only after them.
class MirtStickerPutQueue {
public:
    // Every save carries cancel; the container fires it at its disposal.
    explicit MirtStickerPutQueue(CancelToken cancel);

    // Runs save after every save queued before it; a failed save does not stop the next. Gives
    // the save's own outcome.
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> save);
    // Ends when every save queued so far has ended.
    QCoro::Task<void> idle() const;
    int queued() const { return _s->count; }
    const CancelToken& cancel() const { return _s->cancel; }

    // The last list the server gave a holder for its user, so that a rebuild for the same
    // user keeps showing it while it loads.
    struct Shown {
        qint64 userId = 0;
        QList<MirtStickerPackView> packs;
    };
    std::optional<Shown> lastShown;

private:
    struct State {
        Completer<void> tail;
        int count = 0;
        CancelToken cancel;
    };
    static QCoro::Task<void> runAfter(std::shared_ptr<State> s, Completer<void> previous,
                                      Completer<void> done, std::function<QCoro::Task<void>()> save);
    std::shared_ptr<State> _s;
};

// The signed-in user's ordered selection of at most 50 packs, stored on the server. Changes are
// shown at once and saved through the container's one save queue; the newest change wins, and
// a failed save shows the server's list again. One holder per build: a new user, a change of
// the hiding rule or of the REST client makes a new one, and the old one's answers are dropped.
class MirtMyStickerPacks final : public StateNotifier<MirtStickerPacksState>,
                                 public std::enable_shared_from_this<MirtMyStickerPacks> {
public:
    struct Inputs {
        std::shared_ptr<MirtStickerPutQueue> queue;
        std::optional<qint64> userId;
        // None while signed out or hidden: the state is then the empty list.
        std::shared_ptr<MirtChatApi> api;
        // The signed-in user now; an answer for another user is dropped.
        std::function<std::optional<qint64>()> currentUser;
        // Makes the library's list load again after a delete or an import.
        std::function<void()> invalidateLibrary;
    };

    // A holder whose first load has started (after the queued saves).
    static std::shared_ptr<MirtMyStickerPacks> create(Inputs inputs);
    explicit MirtMyStickerPacks(Inputs inputs);  // use create()

    // Reloads when never loaded, failed, or loaded 6 hours ago or more; not while loading or
    // while a save is queued. Never fails.
    QCoro::Task<void> refreshIfStale();
    // True when the server's list was taken over (no change or save came in between).
    QCoro::Task<bool> refresh();
    // MirtStickerNotLoadedError before the list loaded; MirtStickerLimitError with 50 packs.
    QCoro::Task<void> add(MirtStickerPackView pack);
    QCoro::Task<void> remove(QString packId);
    // newIndex is the final position; an equal or out-of-range index does nothing.
    QCoro::Task<void> reorder(int oldIndex, int newIndex);
    // Shows packs at once and saves them; completes when this save ended.
    QCoro::Task<void> setPacks(QList<MirtStickerPackView> packs);
    // Deletes a pack from the shared library; it leaves my list without a save.
    QCoro::Task<void> deletePack(QString packId);
    // Imports a pack from a store link into the shared library (and, as the server says, into
    // my list).
    QCoro::Task<MirtStickerImportRes> importLine(QString url);

    std::optional<QDateTime> lastLoadedAt() const { return _lastLoadedAt; }

private:
    using Self = std::shared_ptr<MirtMyStickerPacks>;

    void onDispose() override;
    bool alive() const;
    bool ready() const { return mirtStickerMineReady(state()); }
    QList<MirtStickerPackView> current() const;
    void applyServer(QList<MirtStickerPackView> packs);
    void mergeImported(MirtStickerPackView pack);

    static QCoro::Task<void> load(Self self);
    static QCoro::Task<bool> refreshTask(Self self);
    static QCoro::Task<void> put(Self self, QStringList ids, int edit);
    static QCoro::Task<void> reloadAfterFailure(Self self, int edit);
    static QCoro::Task<void> deleteTask(Self self, QString packId);
    static QCoro::Task<MirtStickerImportRes> importTask(Self self, QString url);
    QDateTime now() const;

    Inputs _in;
    CancelToken _cancel;  // this holder's loads; fired by dispose
    std::optional<QDateTime> _lastLoadedAt;
    int _edit = 0;
    QList<MirtStickerPackView> _server;  // the last list the server confirmed
};

// The user's packs; empty while signed out or hidden. Lives as long as the container.
extern const NotifierProvider<MirtMyStickerPacks> mirtMyStickerPacksProvider;
// Every pack of the shared library; empty while signed out or hidden. Disposed when unwatched.
extern const FutureProvider<QList<MirtStickerPackView>> mirtAllStickerPacksProvider;
// Whether the user may import packs from a store link: signed-in staff only.
extern const Provider<bool> mirtCanImportStickersProvider;

// From a sticker id to its sticker in my packs; a later sticker with the same id wins.
using MirtStickerLookup = std::function<std::optional<MirtStickerRef>(const QString& stickerId)>;
// Over the current list of my packs, the last loaded one also while loading or after an error.
extern const Provider<MirtStickerLookup> mirtStickerLookupProvider;

// A not yet sent sticker message, or the inline emoji of a not yet sent text message, with the
// image addresses of the stickers they name; every other message unchanged.
ChatMessage mirtResolvePendingSticker(const ChatMessage& message, const MirtStickerLookup& lookup);

// Moves the from-th of the items that isVisible accepts to position to among them; the others
// keep their slots. None when from is out of range or equal to to.
template <class T>
std::optional<QList<T>> mirtReorderVisible(const QList<T>& items, int from, int to,
                                           const std::function<bool(const T&)>& isVisible) {
    QList<T> visible;
    for (const auto& item : items) {
        if (isVisible(item)) visible.append(item);
    }
    if (from < 0 || from >= visible.size() || from == to) return std::nullopt;
    T moved = visible.takeAt(from);
    visible.insert(std::clamp<qsizetype>(to, 0, visible.size()), std::move(moved));
    QList<T> result;
    result.reserve(items.size());
    qsizetype next = 0;
    for (const auto& item : items) {
        result.append(isVisible(item) ? visible[next++] : item);
    }
    return result;
}
