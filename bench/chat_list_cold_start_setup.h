#pragma once

// The setting of the chat list's cold-start benchmarks, apart from what the measured process
// includes: the cache (500 rooms of 100 messages, written through the repository's own storage)
// and the back end that answers only the account.

#include "bench_ratio.h"
#include "chat_list_cold_start.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>

namespace coldstart {

inline QString stamp(int minutes) {
    return u"2026-03-01T%1:%2:00.000Z"_s.arg(minutes / 60 % 24, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'));
}

// 500 rooms of 100 messages each, through the repository's own storage.
inline void fillCache(const QString& dir) {
    auto db = MirtDatabase::forUser(kMe, dir);
    qint64 nextId = 1000000;
    for (int r = 0; r < kRooms; ++r) {
        const qint64 roomId = 100 + r;
        QList<MirtMessageView> messages;
        for (int i = 0; i < kPerRoom; ++i) {
            MirtMessageView m;
            m.id = QString::number(nextId++);
            m.roomId = roomId;
            m.senderId = i % 4 ? 10 + i % 3 : kMe;
            m.senderName = i % 4 ? u"Member %1"_s.arg(i % 3) : u"林小美"_s;
            m.text = i % 2 ? u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s
                           : u"Can someone bring the spare leashes?"_s;
            m.createdAt = stamp(r + i);
            messages.append(m);
        }
        MirtRoomView room;
        room.id = roomId;
        room.type = r % 3 ? MirtRoomType::group : MirtRoomType::direct;
        room.name = u"志工小組 %1"_s.arg(r);
        room.memberCount = r % 3 ? 12 : 2;
        room.lastMessage = messages.last();
        room.lastMessageAt = messages.last().createdAt;
        room.unread = r % 7;
        room.lastReadId = messages[kPerRoom - 1 - r % 7].id;
        if (r % 50 == 0) room.pinnedAt = stamp(r);
        room.hidden = false;
        benchWait(db.upsertRoom(room));
        benchWait(db.upsertMessages(messages, kMe));
    }
    benchWait(db.close());
    benchWait(MirtDatabase::waitAllClosing());
}

// Answers the account request and nothing else: the room list, the ticket and every other
// request stay open, as a back end that has gone quiet would leave them.
class QuietBackEnd final : public QAbstractHttpServer {
public:
    QuietBackEnd() { _port = listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(_port)); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        if (request.url().path() != u"/api/mirt/me"_s) return true;
        const QJsonObject user{{u"id"_s, kMe}, {u"name"_s, u"林小美"_s}, {u"email"_s, u"mei@example.com"_s}};
        const QJsonObject data{{u"user"_s, user}, {u"access"_s, u"staff"_s}};
        makeResponder(request, socket).write(QJsonDocument(QJsonObject{{u"data"_s, data}}));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    quint16 _port = 0;
};

}  // namespace coldstart
