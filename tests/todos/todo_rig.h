#pragma once

// A signed-in page against the development back end with helpers that make to-dos in the
// seeded team's group room.
#include "features/chat/providers/chat_repository_providers.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QUuid>

class TodoRig : public DevTeamPageRig {
protected:
    static constexpr qint64 kTeamRoom = 10;  // ana, ben and cleo

    // A text of mine in the room, made a to-do with the state, assignees and mode given.
    MirtMessageView makeTodo(MirtChatRepository& repository, const QString& text,
                             std::optional<QList<qint64>> assignees = std::nullopt,
                             std::optional<MirtTodoDoneMode> mode = std::nullopt, qint64 roomId = kTeamRoom) {
        const auto sent = await(repository.sendTextAndWait(roomId, text, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        return setTodo(repository, sent.id, MirtTodoState::open, std::move(assignees), mode);
    }
    MirtMessageView setTodo(MirtChatRepository& repository, const QString& id, std::optional<MirtTodoState> state,
                            std::optional<QList<qint64>> assignees = std::nullopt,
                            std::optional<MirtTodoDoneMode> mode = std::nullopt) {
        MirtSetTodoBody body;
        body.state = state;
        body.assignees = std::move(assignees);
        body.doneMode = mode;
        return await(repository.setTodo(id, std::move(body)));
    }
    // A change of the to-do by another member, through a session of theirs.
    MirtMessageView setTodoAs(const QString& handle, const QString& id, MirtSetTodoBody body) {
        const auto api = devserver_e2e::apiFor(*dev, clock, handle);
        return await(api->setTodo(id, std::move(body)));
    }
    // A message from another member, as the server stored it.
    MirtMessageView postAs(const QString& handle, const QString& text, qint64 roomId = kTeamRoom) {
        using namespace Qt::StringLiterals;
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(client.post(
            u"/_dev/messages"_s, QJsonValue(QJsonObject{{u"roomId"_s, roomId}, {u"from"_s, handle}, {u"text"_s, text}}),
            options));
        return MirtMessageView::fromJson(answer.data[u"data"_s][u"message"_s]);
    }
    QList<MirtMessageView> roomTodos(qint64 roomId = kTeamRoom) {
        return container->read(mirtRoomTodosProvider(roomId)).valueOrNull().value_or(QList<MirtMessageView>{});
    }
    void fault(const QString& method, const QString& path, int status, int delayMs = 0) {
        using namespace Qt::StringLiterals;
        QJsonObject body{{u"method"_s, method}, {u"path"_s, path}};
        if (status) body.insert(u"status"_s, status);
        if (delayMs) body.insert(u"delayMs"_s, delayMs);
        control(u"/_dev/faults"_s, body);
    }
};
