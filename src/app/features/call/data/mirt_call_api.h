#pragma once

#include "features/call/models/mirt_call_view.h"
#include "foundation/async/cancel_token.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ApiClient;

// The calls REST client over the shared HTTP client (base address, bearer, retries and error
// texts are the client's). start and join answer the media address and token, which callers
// keep in memory only. Each call takes its owner's cancel token.
class MirtCallApi {
public:
    explicit MirtCallApi(std::shared_ptr<ApiClient> client);
    virtual ~MirtCallApi() = default;

    // The room's live call; none when "data" is not an object.
    virtual QCoro::Task<std::optional<MirtCallView>> active(qint64 roomId,
                                                            std::optional<CancelToken> cancel = {});
    virtual QCoro::Task<MirtCallJoinRes> start(qint64 roomId, MirtCallKind kind,
                                               std::optional<CancelToken> cancel = {});
    virtual QCoro::Task<MirtCallJoinRes> join(qint64 id, std::optional<CancelToken> cancel = {});
    // Only a failed request fails these; the answer is not read.
    virtual QCoro::Task<void> leave(qint64 id, std::optional<CancelToken> cancel = {});
    virtual QCoro::Task<void> decline(qint64 id, std::optional<CancelToken> cancel = {});

private:
    std::shared_ptr<ApiClient> _client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<MirtCallApi>> mirtCallApiProvider;
