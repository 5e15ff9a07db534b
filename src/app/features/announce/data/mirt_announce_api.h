#pragma once

#include "features/announce/models/mirt_announce_scope.h"
#include "features/announce/models/mirt_announce.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

// The five announcement endpoints under /api/mirt/announcements over the shared HTTP client. A
// body that is not {"data": {…}} fails with "伺服器回應格式錯誤"; an action's answer without its
// announcement with "缺少 announcement". Every POST carries "skipRateLimitRetry": a 429 is never
// answered by sending the announcement or the decision again.
class MirtAnnounceApi {
public:
    explicit MirtAnnounceApi(std::shared_ptr<ApiClient> client);
    virtual ~MirtAnnounceApi() = default;

    // A probe carries "skipAuthHandlers", so that a refusal leaves the session alone.
    virtual QCoro::Task<MirtAnnounceListRes> list(MirtAnnounceScope scope, bool probe = false);
    virtual QCoro::Task<MirtAnnounceView> create(MirtAnnounceCreateReq req);
    virtual QCoro::Task<MirtAnnounceView> approve(qint64 id);
    // A blank reason sends {}.
    virtual QCoro::Task<MirtAnnounceView> reject(qint64 id, QString reason);
    virtual QCoro::Task<MirtAnnounceView> cancel(qint64 id);

private:
    std::shared_ptr<ApiClient> _client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<MirtAnnounceApi>> mirtAnnounceApiProvider;
