#pragma once

#include "features/qr_login/models/qr_login_models.h"
#include "foundation/async/cancel_token.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class ApiClient;

// The four QR login calls. The desktop's two (create, poll) skip the session handlers: it is not
// signed in while it makes them. Each takes its owner's cancel token: a cancelled call is aborted
// and fails with an ApiError of kind cancelled, reported nowhere.
class MirtQrLoginApi {
public:
    explicit MirtQrLoginApi(std::shared_ptr<ApiClient> client);
    virtual ~MirtQrLoginApi() = default;

    virtual QCoro::Task<MirtQrCreateRes> create(QString deviceName,
                                                std::optional<CancelToken> cancel = {});
    // Throws MirtQrPollParseError when the answer arrived but did not read.
    virtual QCoro::Task<MirtQrPollRes> poll(QString id, QString pollSecret,
                                            std::optional<CancelToken> cancel = {});
    virtual QCoro::Task<MirtQrScanRes> scan(QString id, std::optional<CancelToken> cancel = {});
    virtual QCoro::Task<void> approve(QString id, bool approve,
                                      std::optional<CancelToken> cancel = {});

private:
    std::shared_ptr<ApiClient> _client;
};

extern const Provider<std::shared_ptr<MirtQrLoginApi>> mirtQrLoginApiProvider;

// The login id in a scanned text "velkin://qr-login/<id>", or none.
std::optional<QString> mirtQrIdFromContent(const std::optional<QString>& text);

// The text both sides show for a rate limit, a connection failure or a server failure; none
// for anything else.
std::optional<QString> qrCommonErrorMessage(const std::exception_ptr& error);
