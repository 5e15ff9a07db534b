#pragma once

#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <memory>

class ApiClient;

// The friends endpoints under /api/mirt/friends, over the shared HTTP client (base address,
// bearer, retries and error texts are the client's). Answers that are not the expected shape
// fail with the client's bad-answer error "伺服器回應格式錯誤"; one bad entry fails a whole list.
class MirtFriendsApi {
public:
    explicit MirtFriendsApi(std::shared_ptr<ApiClient> client);
    virtual ~MirtFriendsApi() = default;

    virtual QCoro::Task<QList<MirtFriendView>> friends();
    // Both directions.
    virtual QCoro::Task<QList<MirtFriendRequestView>> requests();
    // A 429 reaches the caller at once: the user is typing, a wait would only stall the page.
    virtual QCoro::Task<MirtFriendLookupRes> lookup(QString code);
    virtual QCoro::Task<MirtFriendRequestResult> sendRequest(QString code);
    // Any success status is success; the body is not read.
    virtual QCoro::Task<void> acceptRequest(qint64 requestId);
    virtual QCoro::Task<void> rejectRequest(qint64 requestId);
    virtual QCoro::Task<void> cancelRequest(qint64 requestId);
    virtual QCoro::Task<void> removeFriend(qint64 userId);
    virtual QCoro::Task<MirtFriendCodeRes> myCode();
    virtual QCoro::Task<MirtFriendCodeRes> resetCode();

private:
    std::shared_ptr<ApiClient> _client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<MirtFriendsApi>> mirtFriendsApiProvider;
