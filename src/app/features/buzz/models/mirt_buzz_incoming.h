#pragma once

#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_message.h"
#include "foundation/records/record.h"

#include <QtCore/QJsonValue>
#include <QtCore/QList>

// A buzz the server still lists as pending for the signed-in user, with the buzzed message.
struct MirtBuzzIncoming {
    MirtBuzzView buzz;
    MirtMessageView message;

    static auto mirtRecord() {
        return mirt::record(u"MirtBuzzIncoming", mirt::required(u"buzz", &MirtBuzzIncoming::buzz),
                            mirt::required(u"message", &MirtBuzzIncoming::message));
    }
    MIRT_RECORD(MirtBuzzIncoming)
};

// The list under "buzzes": entries that are no object or do not read are dropped; anything but
// a list gives an empty list.
QList<MirtBuzzIncoming> mirtBuzzIncomingListFromJson(const QJsonValue& json);
