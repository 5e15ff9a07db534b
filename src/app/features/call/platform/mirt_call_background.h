#pragma once

// A decline made on a system call screen while the app is not running. Nothing on this desktop
// raises such an event; the entry is here for the call screens that can, and takes everything
// it needs as inputs, as it runs outside the app's container.

#include "features/call/platform/mirt_call_platform.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
class PreferencesStore;

using MirtTokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

// Declines the call over a client of its own, without the shared client's hooks: 15 s to
// connect, 15 s for the answer, which is not read. False, sending nothing, without a token.
// The bearer goes to the back end's origin only (no redirect elsewhere). A failed request fails.
QCoro::Task<bool> mirtDeclineCallInBackground(qint64 callId, MirtTokenReader readToken, QUrl baseUrl,
                                              MirtClock& clock);

struct MirtCallkitBackgroundInputs {
    std::shared_ptr<PreferencesStore> prefs;  // for the app's own endings
    MirtTokenReader readToken;                // the sign-in token's keychain item
    QUrl baseUrl;
    MirtClock* clock = nullptr;  // none: the system clock
};

// Only a decline goes on; one the app made itself (marked app-ended) is consumed and dropped;
// any other declines the call on the back end. Failures are reported as "背景拒接來電失敗".
QCoro::Task<void> mirtCallkitBackgroundHandler(MirtCallkitEvent event, MirtCallkitBackgroundInputs inputs);
