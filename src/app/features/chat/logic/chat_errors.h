#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QString>

#include <optional>

// Errors of the chat repository, its send queue and the chat REST client whose text the screens
// show to the user as it is. They are declared beside the rules because reportChatError tells
// them apart; the data layer raises them.

// A message refused by the message rules before anything was stored.
class ChatSendRejected : public MirtError {
public:
    explicit ChatSendRejected(QString message) : MirtError(std::move(message)) {}
};

// An awaited send whose delivery was not confirmed.
class ChatSendFailed : public MirtError {
public:
    explicit ChatSendFailed(QString message) : MirtError(std::move(message)) {}
};

// The repository was disposed (sign-out or change of user); never reported.
class MirtChatDisposed : public MirtDisposedError {
public:
    MirtChatDisposed();
};

// A to-do change refused while another change of the same message runs.
class MirtTodoBusy : public MirtError {
public:
    MirtTodoBusy();
};

// A reaction that would add a 21st emoji kind to a message; nothing was recorded or sent.
class MirtReactionKindsFull : public MirtError {
public:
    MirtReactionKindsFull();
};

// A to-do change the server refused as conflicting, with its current copy when it sent one.
class MirtTodoConflict : public MirtError {
public:
    MirtTodoConflict(QString message, std::optional<MirtMessageView> current)
        : MirtError(std::move(message)), _current(std::move(current)) {}

    const std::optional<MirtMessageView>& current() const { return _current; }

private:
    std::optional<MirtMessageView> _current;
};

// An upload refused before any request (empty file, too large, wrong avatar type or size).
class MirtUploadRejected : public MirtError {
public:
    explicit MirtUploadRejected(QString message) : MirtError(std::move(message)) {}
};
