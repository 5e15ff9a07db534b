#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

// The "data" objects of the chat service's REST answers. Their lists are strict: one unreadable
// entry fails the whole answer rather than shortening it.

// A page of a room's messages.
struct MirtMessagesRes {
    QList<MirtMessageView> messages;
    bool hasMore = false;  // older messages exist beyond the page

    static auto mirtRecord() {
        return mirt::record(u"MirtMessagesRes", mirt::field(u"messages", &MirtMessagesRes::messages),
                            mirt::field(u"hasMore", &MirtMessagesRes::hasMore));
    }
    MIRT_RECORD(MirtMessagesRes)
};

// Every action that answers with the changed message.
struct MirtMessageRes {
    MirtMessageView message;

    static auto mirtRecord() {
        return mirt::record(u"MirtMessageRes", mirt::required(u"message", &MirtMessageRes::message));
    }
    MIRT_RECORD(MirtMessageRes)
};

struct MirtSendRes {
    MirtMessageView message;
    bool duplicate = false;  // the server already stored this send

    static auto mirtRecord() {
        return mirt::record(u"MirtSendRes", mirt::required(u"message", &MirtSendRes::message),
                            mirt::field(u"duplicate", &MirtSendRes::duplicate));
    }
    MIRT_RECORD(MirtSendRes)
};

struct MirtUploadRes {
    MirtFileRef file;

    static auto mirtRecord() {
        return mirt::record(u"MirtUploadRes", mirt::required(u"file", &MirtUploadRes::file));
    }
    MIRT_RECORD(MirtUploadRes)
};

// The realtime socket ticket and the address to connect to.
struct MirtTicketRes {
    QString ticket;
    QString wsUrl;

    static auto mirtRecord() {
        return mirt::record(u"MirtTicketRes", mirt::required(u"ticket", &MirtTicketRes::ticket),
                            mirt::required(u"wsUrl", &MirtTicketRes::wsUrl));
    }
    MIRT_RECORD(MirtTicketRes)
};

// The read position the server kept.
struct MirtReadRes {
    QString lastReadId;

    static auto mirtRecord() {
        return mirt::record(u"MirtReadRes", mirt::required(u"lastReadId", &MirtReadRes::lastReadId));
    }
    MIRT_RECORD(MirtReadRes)
};

struct MirtSearchRes {
    QList<MirtMessageView> messages;

    static auto mirtRecord() {
        return mirt::record(u"MirtSearchRes", mirt::field(u"messages", &MirtSearchRes::messages));
    }
    MIRT_RECORD(MirtSearchRes)
};

// The room's whole pinned list after a pin or unpin.
struct MirtPinsRes {
    QList<MirtMessageView> pins;

    static auto mirtRecord() {
        return mirt::record(u"MirtPinsRes", mirt::field(u"pins", &MirtPinsRes::pins));
    }
    MIRT_RECORD(MirtPinsRes)
};

// A room named in the user's to-do answer.
struct MirtTodoRoomName {
    qint64 id = 0;
    QString name;

    static auto mirtRecord() {
        return mirt::record(u"MirtTodoRoomName", mirt::required(u"id", &MirtTodoRoomName::id),
                            mirt::field(u"name", &MirtTodoRoomName::name));
    }
    MIRT_RECORD(MirtTodoRoomName)
};

// The user's open and completed to-dos across rooms.
struct MirtMyTodosRes {
    QList<MirtMessageView> open;
    QList<MirtMessageView> done;
    QList<MirtTodoRoomName> rooms;

    static auto mirtRecord() {
        return mirt::record(u"MirtMyTodosRes", mirt::field(u"open", &MirtMyTodosRes::open),
                            mirt::field(u"done", &MirtMyTodosRes::done),
                            mirt::field(u"rooms", &MirtMyTodosRes::rooms));
    }
    MIRT_RECORD(MirtMyTodosRes)
};
