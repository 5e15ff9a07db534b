#pragma once

#include "devserver/chat/dev_chat.h"

class DevRouter;
class MirtClock;
struct MirtStickerPackView;

// Sticker and emoji packs: the shared library (two packs of the team from the start, and LINE
// sets users import by their store address), each user's own ordered list of packs, and the
// still images, served unsigned like any public sticker picture. This server cannot reach the
// LINE store: an import makes a pack of placeholder pictures under the set's product number.
// An import link is user input that a real server would fetch, so only staff may import and
// only links to the hosts of importHosts are taken (compared without case, https, no port or
// user part); everything else is refused before anything is stored.
class DevStickers {
public:
    DevStickers(DevStore& store, MirtClock& clock, QStringList importHosts);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // A sticker named in a message, for DevChat's sticker lookup; 403 for guests.
    std::optional<DevChat::FoundSticker> sticker(const DevCaller& caller, const QString& stickerId);

private:
    DevResponse packs(const DevCaller& caller, const DevRequest& request);
    DevResponse setMine(const DevCaller& caller, const DevRequest& request);
    DevResponse deletePack(const DevCaller& caller, const DevRequest& request);
    DevResponse importLine(const DevCaller& caller, const DevRequest& request);

    QString insertPack(const QString& name, const QString& source, const QString& kind,
                       const std::optional<QString>& lineProductId, std::optional<qint64> ownerId,
                       int stickers, bool animated = false, const QString& author = QString());
    std::optional<MirtStickerPackView> pack(const QString& id, qint64 userId);
    QList<MirtStickerPackView> mine(qint64 userId, const QStringList& kinds);
    DevResponse packList(const QList<MirtStickerPackView>& packs);

    DevStore& _store;
    MirtClock& _clock;
    QStringList _importHosts;  // lower case
};
