/*
 * Turns a decline on a system call screen into a request to the back end, using only what is
 * passed in. The handler filters the event and drops endings the app made itself, then
 * mirtDeclineCallInBackground reads the token and posts. That function lets its failures escape,
 * and the handler's catch reports them.
 */
#include "features/call/platform/mirt_call_background.h"

#include "core/network/api_client.h"
#include "features/call/prefs/mirt_call_prefs.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

using namespace Qt::StringLiterals;

// The clock is held by reference across the waits, so it must outlive the returned task.
QCoro::Task<bool> mirtDeclineCallInBackground(qint64 callId, MirtTokenReader readToken, QUrl baseUrl,
                                              MirtClock& clock) {
    auto reading = readToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (!token || token->isEmpty()) co_return false;
    ApiClientSettings settings;
    settings.baseUrl = std::move(baseUrl);
    settings.connectTimeoutMs = 15'000;
    settings.receiveTimeoutMs = 15'000;
    const auto http = std::make_shared<ApiClient>(settings, clock);
    ApiOptions options;
    options.headers.set(u"Authorization"_s, u"Bearer "_s + *token);
    auto posting = http->post(u"/api/mirt/calls/"_s + QString::number(callId) + u"/decline"_s, {}, options);
    // A failed request throws here, so true is returned only once the post has succeeded.
    co_await std::move(posting);
    co_return true;
}

QCoro::Task<void> mirtCallkitBackgroundHandler(MirtCallkitEvent event, MirtCallkitBackgroundInputs inputs) {
    const auto action = mirtCallkitActionOf(event);
    if (!action || action->type != MirtCallkitActionType::decline) co_return;
    try {
        // Must come before the decline: an ending the app made itself would otherwise be posted as
        // the user's refusal.
        auto consuming = mirtCallkitConsumeAppEnded(inputs.prefs, action->callId);
        if (co_await std::move(consuming)) co_return;
        auto declining = mirtDeclineCallInBackground(action->callId, inputs.readToken, inputs.baseUrl,
                                                     inputs.clock ? *inputs.clock : MirtClock::system());
        co_await std::move(declining);
    } catch (...) {
        mirtReportCaught(std::current_exception(), {}, u"背景拒接來電失敗"_s);
    }
}
