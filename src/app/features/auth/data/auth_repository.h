#pragma once

#include "features/auth/models/mirt_profile.h"
#include "foundation/async/cancel_token.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <memory>
#include <optional>

class ApiClient;

// The back end's sign-in and profile requests. Every one skips the client's session handlers:
// the session decides what their 401 or 403 means. Each takes its owner's cancel token: a
// cancelled request is aborted and fails with an ApiError of kind cancelled, reported nowhere.
class AuthRepository {
public:
    explicit AuthRepository(std::shared_ptr<ApiClient> client);

    ApiClient& client() const { return *_client; }

    // GET /api/mirt/me, with token as bearer when given (else the stored one).
    QCoro::Task<MirtMeRes> fetchMirtMe(std::optional<QString> token = {},
                                       std::optional<CancelToken> cancel = {});
    // POST /api/auth/logout with token as bearer; 3 s to send and 3 s to answer.
    QCoro::Task<void> logout(QString token, std::optional<CancelToken> cancel = {});
    // POST /api/auth/firebase/mobile: the back end's session token for a cloud ID token.
    QCoro::Task<QString> exchangeFirebaseToken(QString idToken,
                                               std::optional<CancelToken> cancel = {});
    // DELETE /api/auth/account with the stored token.
    QCoro::Task<void> deleteAccount(std::optional<CancelToken> cancel = {});

private:
    std::shared_ptr<ApiClient> _client;
};

// Kept alive; a new shared client gives a new repository.
extern const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider;
