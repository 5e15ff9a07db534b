/*
 * Keeps the single set of service addresses, built from the macros on first use and replaced whole
 * by the setter. The getter returns a reference to that same object, so a later replacement shows
 * through references already held.
 */
#include "features/chat/models/mirt_service_config.h"

#ifndef VELKIN_WEB_ADDRESS
// Applies only when the build has not defined the macro itself.
#define VELKIN_WEB_ADDRESS "https://velkin.example"
#endif
#ifndef VELKIN_STICKER_STORE_HOST
#define VELKIN_STICKER_STORE_HOST "store.line.me"
#endif
#ifndef VELKIN_STICKER_STORE_SHORT_HOST
#define VELKIN_STICKER_STORE_SHORT_HOST "line.me"
#endif

namespace {

MirtServiceAddresses& current() {
    static MirtServiceAddresses addresses = MirtServiceAddresses::buildDefaults();
    return addresses;
}

}  // namespace

MirtServiceAddresses MirtServiceAddresses::buildDefaults() {
    return {QUrl(QStringLiteral(VELKIN_WEB_ADDRESS)), QStringLiteral(VELKIN_STICKER_STORE_HOST),
            QStringLiteral(VELKIN_STICKER_STORE_SHORT_HOST)};
}

const MirtServiceAddresses& mirtServiceAddresses() { return current(); }

void mirtSetServiceAddresses(MirtServiceAddresses addresses) {
    // Link hosts are lowercased before an exact comparison with these, so an upper-case letter
    // kept here would never match.
    addresses.stickerStoreHost = addresses.stickerStoreHost.toLower();
    addresses.stickerStoreShortHost = addresses.stickerStoreShortHost.toLower();
    current() = std::move(addresses);
}
