#pragma once

#include "features/chat/models/mirt_zavo.h"
#include "foundation/state/providers.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class MirtClock;

// The signed-in user's cache of project-card previews. Views call load() on every build and read
// cards with peek(); the references asked for in one turn of the event loop are fetched as one
// batch, in chunks of 20 sent at the same time. An answer counts as fresh for 300 s (with or
// without a card); a failed or unavailable fetch holds its references back for 30 s. Never
// raises to its callers and reports nothing: a missing card simply shows no card.
class MirtZavoCardStore : public std::enable_shared_from_this<MirtZavoCardStore> {
public:
    using FetchCards = std::function<QCoro::Task<MirtZavoCardsResult>(QList<MirtZavoCardRef>)>;

    static constexpr int chunkSize = 20;
    static constexpr qint64 freshMs = 300'000;
    static constexpr qint64 holdBackMs = 30'000;

    // Starts nothing.
    MirtZavoCardStore(FetchCards fetchCards, MirtClock& clock);
    ~MirtZavoCardStore();
    MirtZavoCardStore(const MirtZavoCardStore&) = delete;
    MirtZavoCardStore& operator=(const MirtZavoCardStore&) = delete;

    // Takes the references that need a fetch into the next batch; nothing once disposed.
    void load(const QList<MirtZavoCardRef>& refs);
    // The cached card of a key (MirtZavoCardRef::key); none when nothing or no card is cached.
    std::optional<MirtZavoCard> peek(const QString& key) const;
    // Called once for every chunk whose answer was taken in.
    [[nodiscard]] Subscription listen(std::function<void()> onChange) const;

    // Empties every map and drops the listeners; later loads and answers change nothing.
    void dispose();
    bool isDisposed() const { return _disposed; }

private:
    struct Entry {
        qint64 atMs = 0;
        std::optional<MirtZavoCard> card;
    };
    using Self = std::shared_ptr<MirtZavoCardStore>;

    void flush();
    static QCoro::Task<void> fetchChunk(Self self, QList<MirtZavoCardRef> chunk);
    void holdBack(const QList<MirtZavoCardRef>& chunk);

    FetchCards _fetchCards;
    MirtClock& _clock;
    QHash<QString, Entry> _cache;
    QSet<QString> _inFlight;
    QHash<QString, qint64> _failedAt;
    QList<MirtZavoCardRef> _pending;  // in the order they were added
    QSet<QString> _pendingKeys;
    bool _flushScheduled = false;
    bool _disposed = false;
    std::unique_ptr<QObject> _poster;  // target of the posted flush; goes with the store
    StreamController<std::monostate> _changes;
};

// Project-system features (cards, item search, message-to-task): staff members only.
extern const Provider<bool> mirtZavoEnabledProvider;
// The store of the signed-in staff member; none while signed out or for guests. A new, empty
// store for every repository; the old one is disposed.
extern const Provider<std::shared_ptr<MirtZavoCardStore>> mirtZavoCardStoreProvider;
