#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

// Addresses that are settings of the build: the chat service's web address (the base of relative
// file, sticker, avatar and bug-report addresses) and the outside sticker store's two hosts.
// The defaults come from the build (VELKIN_WEB_ADDRESS, VELKIN_STICKER_STORE_HOST,
// VELKIN_STICKER_STORE_SHORT_HOST); start-up may replace them once, before anything reads them.
// Only the UI thread reads or writes them.
struct MirtServiceAddresses {
    QUrl webAddress;                // secure scheme and host, e.g. https://velkin.example
    QString stickerStoreHost;       // compared in lower case, no subdomains
    QString stickerStoreShortHost;  // the store's short-link host

    static MirtServiceAddresses buildDefaults();
};

const MirtServiceAddresses& mirtServiceAddresses();
void mirtSetServiceAddresses(MirtServiceAddresses addresses);
