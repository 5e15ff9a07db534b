/*
 * Turns a room's stored messages into album and file lists, and supplies the loader for the
 * album's pictures. The media provider listens for message updates, then reads the database,
 * filters out blocked senders and sorts the files by kind. The listener and the build share one
 * slot holding the finished result, by which later updates are judged. An update that matters
 * invalidates the provider, which cancels the old listener and builds again.
 */
#include "features/room_info/room_media.h"

#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

// Sorts pointers with their times, so each time is parsed once and no message is copied; the
// pointers stay valid because the caller's list outlives the call.
RoomMedia RoomMedia::fromMessages(const QList<MirtMessageView>& messages) {
    struct Dated {
        qint64 at;
        const MirtMessageView* message;
    };
    QList<Dated> order;
    order.reserve(messages.size());
    for (const auto& m : messages) {
        const auto at = m.createdAtTime();
        order.append({at ? at->toMSecsSinceEpoch() : 0, &m});
    }
    // The stable sort keeps messages of equal time in their incoming order. Times of 100,
    // unreadable and 300 come out as 300, 100, 0.
    std::stable_sort(order.begin(), order.end(), [](const Dated& a, const Dated& b) { return a.at > b.at; });
    RoomMedia out;
    for (const auto& [at, message] : order) {
        if (message->isRecalled()) continue;
        for (const auto& file : message->files) {
            // Messages come newest first, so the first one to bring a file keeps it and older ones
            // are skipped.
            if (out.fileMessageIds.contains(file.id)) continue;
            // Recorded before the kind is looked at, so a voice file has an entry here though it
            // appears in neither list.
            out.fileMessageIds.insert(file.id, message->id);
            switch (file.kind) {
            case MirtFileKind::image:
            case MirtFileKind::video: out.media.append(file); break;
            case MirtFileKind::audio: break;
            case MirtFileKind::file: out.files.append(file); break;
            }
        }
    }
    return out;
}

bool RoomMedia::affectedBy(const MirtMessageView& message) const {
    if (message.isRecalled()) {
        // The map is keyed by file id, so finding a message id means walking its values.
        for (auto it = fileMessageIds.cbegin(); it != fileMessageIds.cend(); ++it) {
            if (it.value() == message.id) return true;
        }
        return false;
    }
    for (const auto& incoming : message.files) {
        if (incoming.kind != MirtFileKind::image) continue;
        for (const auto& shown : media) {
            // A missing version counts as 0: a shown picture without one is outdated by version 1,
            // while equal or older versions change nothing.
            if (shown.id == incoming.id && shown.rotationVer.value_or(0) < incoming.rotationVer.value_or(0)) {
                return true;
            }
        }
    }
    return false;
}

int roomAlbumColumns(int width) {
    // Whole division, then the limits: 400 pixels give 3 columns, 550 give 5, and 1000 would give
    // 9 but stops at 8. A negative width counts as 0 and gives 3.
    return std::clamp(std::max(0, width) / 110, 3, 8);
}

namespace {

// Before the first build finished, any recall or picture may concern the album.
bool roomMediaMayMatter(const MirtMessageView& message) {
    if (message.isRecalled()) return true;
    return std::any_of(message.files.cbegin(), message.files.cend(),
                       [](const MirtFileRef& f) { return f.kind == MirtFileKind::image; });
}

// The arguments are taken by value because the coroutine suspends at the read and goes on after
// its caller has returned.
QCoro::Task<RoomMedia> roomMediaBuild(std::shared_ptr<MirtChatRepository> repository, qint64 roomId,
                                      MirtBlockedIds blocked, std::shared_ptr<std::optional<RoomMedia>> built) {
    auto reading = repository->database().latestMessages(roomId);
    const QList<MirtMessageView> stored = co_await std::move(reading);
    RoomMedia media = RoomMedia::fromMessages(mirtHideBlockedViews(stored, blocked, repository->myId()));
    *built = media;
    co_return media;
}

QCoro::Task<RoomMedia> roomMediaNone() {
    co_return RoomMedia{};
}

}  // namespace

const ProviderFamily<qint64, FutureProvider<RoomMedia>> roomMediaProvider(
    u"roomMediaProvider"_s,
    [](Ref ref, qint64 roomId) -> QCoro::Task<RoomMedia> {
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        if (!repository) return roomMediaNone();
        // Each run gets its own slot, empty until its build finishes.
        auto built = std::make_shared<std::optional<RoomMedia>>();
        // Listening starts before the database is read, so a message arriving during the read is
        // not lost: with the slot still empty it goes through the wider test and can start a new
        // build.
        auto updates = std::make_shared<Subscription>(
            repository->messageUpdates().listen([ref, roomId, built](const MirtMessageView& message) {
                if (message.roomId != roomId) return;
                const bool matters = *built ? (*built)->affectedBy(message) : roomMediaMayMatter(message);
                if (matters) ref.invalidateSelf();
            }));
        // Without this the listener of an earlier run would go on invalidating the provider,
        // judging by an outdated result.
        ref.onDispose([updates] { updates->cancel(); });
        const MirtBlockedIds blocked = ref.watch(mirtBlocksProvider);
        return roomMediaBuild(repository, roomId, blocked, built);
    },
    ProviderLifetime::autoDispose);

const ProviderFamily<qint64, Provider<bool>> roomMediaCanSendProvider(
    u"roomMediaCanSendProvider"_s, [](Ref, qint64) { return false; }, ProviderLifetime::autoDispose);

namespace {

// These are 96 MiB on disk and 32 MiB in memory; the LL suffix makes the product 64-bit.
constexpr qint64 kRoomAlbumDiskBytes = 96LL * 1024 * 1024;
constexpr qint64 kRoomAlbumMemoryBytes = 32LL * 1024 * 1024;

struct RoomAlbumLoading {
    explicit RoomAlbumLoading(std::shared_ptr<MirtImageDiskCache> disk)
        : loader(fetcher, std::move(disk), kRoomAlbumMemoryBytes) {}
    // Must stay declared before the loader: members are built in this order and the loader's
    // constructor takes the fetcher. Destruction runs the other way, so the loader goes first.
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader;
};

}  // namespace

const Provider<std::shared_ptr<MirtImageLoader>> roomAlbumLoaderProvider(
    u"roomAlbumLoaderProvider"_s, [](Ref) -> std::shared_ptr<MirtImageLoader> {
        // Chat pictures stay in a folder only this user may read; without one, memory only.
        const QString folder =
            mirtEnsurePrivateDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), u"album"_s);
        std::shared_ptr<MirtImageDiskCache> disk;
        if (!folder.isEmpty()) disk = std::make_shared<MirtImageDiskCache>(folder, kRoomAlbumDiskBytes);
        auto loading = std::make_shared<RoomAlbumLoading>(std::move(disk));
        // The returned pointer points at the loader but shares ownership of the whole struct, so
        // the fetcher lives as long as anyone holds the loader.
        return std::shared_ptr<MirtImageLoader>(loading, &loading->loader);
    });
