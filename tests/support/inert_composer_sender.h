#pragma once

#include "features/chats/composer/chat_composer_sender.h"

#include <QtCore/QDateTime>

// A composer sender that answers every call at once with nothing; a fake overrides what it
// records or scripts. Delivery runs the action it is given, as the send queue's does.
class InertComposerSender : public MirtComposerSender {
public:
    QCoro::Task<QString> send(qint64, MirtSendRequest) override { co_return QString(); }
    void typing(qint64) override {}
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType, QString) override { co_return {}; }
    QCoro::Task<MirtMessageView> awaitSent(qint64, QString, std::function<QCoro::Task<void>()> action) override {
        auto acting = action();
        co_await std::move(acting);
        co_return MirtMessageView{};
    }
    QCoro::Task<MirtBuzzView> startBuzz(QString, std::optional<QList<qint64>>) override { co_return MirtBuzzView{}; }
    QCoro::Task<QString> sendPoll(MirtPollInput, qint64) override { co_return QString(); }
    qint64 myId() const override { return 1; }
    std::function<QDateTime()> serverClock() const override { return [] { return QDateTime::currentDateTime(); }; }
};
