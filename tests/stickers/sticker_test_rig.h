/*
 * Gives sticker tests a signed-in page plus two views of the same data: what the app's providers
 * hold and what the development back end was asked. Tests sign in first, since the pack helpers
 * read from the container, and wait for a list before using it. The request helpers talk to the
 * server's control paths through a client of their own, so their traffic stays apart from the
 * app's.
 */
#pragma once

// A signed-in page against the development back end with the sticker holders at hand.
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

class StickerRig : public DevTeamPageRig {
protected:
    std::shared_ptr<MirtMyStickerPacks> holder() { return container->notifier(mirtMyStickerPacksProvider); }
    // Signed in as a staff member whose own list has loaded.
    std::shared_ptr<MirtChatRepository> signInReady(const QString& handle) {
        auto repository = signInAs(handle);
        // EXPECT lets the repository be returned even after a timeout, so the test goes on with a
        // failure recorded.
        EXPECT_TRUE(waitUntil([&] { return mirtStickerMineReady(holder()->state()); }));
        return repository;
    }
    QList<MirtStickerPackView> library() {
        watch(mirtAllStickerPacksProvider);
        EXPECT_TRUE(waitUntil([&] { return container->read(mirtAllStickerPacksProvider).hasValue(); }));
        return container->read(mirtAllStickerPacksProvider).valueOrNull().value_or(QList<MirtStickerPackView>{});
    }
    // Takes the first pack with exactly this name. An unknown name records a failure and gives a
    // default pack, so callers do not stop here.
    MirtStickerPackView libraryPack(const QString& name) {
        for (const auto& p : library()) {
            if (p.name == name) return p;
        }
        ADD_FAILURE() << "no pack " << name.toStdString();
        return {};
    }
    QList<MirtStickerPackView> mine() {
        return holder()->state().valueOrNull().value_or(QList<MirtStickerPackView>{});
    }
    // The sticker requests the back end received so far (method and path).
    QStringList stickerRequests() {
        using namespace Qt::StringLiterals;
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(client.get(u"/_dev/requests"_s, options));
        QStringList out;
        for (const auto& entry : answer.data.toObject().value(u"data"_s).toArray()) {
            const QString path = entry.toObject().value(u"path"_s).toString();
            // Keeps sticker paths only, which also leaves out the control requests. An entry reads
            // like "GET /api/mirt/stickers/packs".
            if (path.startsWith(u"/api/mirt/stickers"_s)) out << entry.toObject().value(u"method"_s).toString() + u' ' + path;
        }
        return out;
    }
    // Empties the whole request log, not just the sticker entries, so later counts start from
    // zero.
    void clearRequests() {
        using namespace Qt::StringLiterals;
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.del(u"/_dev/requests"_s, {}, options));
    }
};
