#pragma once

#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_room.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>

class ComposerHost;
class ComposerText;
class MirtComposerSender;

// Send-and-buzz: asks whom to ring, then sends the typed text and, once the server has it, buzzes
// the chosen members about it.
class ComposerBuzz final : public QObject {
    Q_OBJECT
public:
    ComposerBuzz(ComposerHost& host, ComposerText& text);

    // Whether the attach menu offers "打訊息": not while locked, not without buzz, not with oneself.
    bool canBuzz() const;
    void sendAndBuzz();

private:
    static QCoro::Task<void> runSendAndBuzz(QPointer<ComposerBuzz> self, std::shared_ptr<MirtComposerSender> sender,
                                            qint64 roomId, MirtRoomType roomType, QList<MirtMention> mentions);

    ComposerHost& _host;
    ComposerText& _text;
};
