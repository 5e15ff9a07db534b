#pragma once

#include "features/auth/models/auth_state.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class AuthRepository;
class SocialAuthService;
class MirtClock;

// The session controller: signed out, signed in with a profile, or signed in without product
// access, as an AsyncValue (loading while the stored token is checked, error when that failed).
// Every way of signing in and out goes through here; the shared HTTP client calls the two
// handlers on 401 and 403 "mirt-forbidden". Lives as long as the container; its disposal aborts
// the requests it has running, and what waited on them ends without reporting or publishing.
class AuthNotifier final : public StateNotifier<AsyncValue<AuthState>>,
                           public std::enable_shared_from_this<AuthNotifier> {
public:
    // The unit of the sign-in retry back-off.
    static constexpr qint64 signInRetryDelayMs = 1000;

    // A notifier whose first build (read the stored token, then the profile) has started.
    static std::shared_ptr<AuthNotifier> create(Ref ref);
    explicit AuthNotifier(Ref ref);  // use create()
    ~AuthNotifier() override;

    // The current or kept AuthState; none while the first build runs or after it failed.
    std::optional<AuthState> session() const;

    // Throws SignInFailure.
    QCoro::Task<void> signInWithToken(QString token);
    // Throw SignInFailure or SignInCanceled.
    QCoro::Task<void> signInWithPassword(QString email, QString password);
    QCoro::Task<void> signInWithApple();
    QCoro::Task<void> signInWithGoogle();

    // Ends the session locally, then logs out at the server in the background (bounded to 3 s).
    QCoro::Task<void> signOut();
    // Checks the stored token again; the previous value is kept while it runs. Throws the
    // rebuild's error.
    QCoro::Task<void> refresh();
    // The fresh profile's user, or none; never throws, never changes the session.
    QCoro::Task<std::optional<MirtUserView>> refreshMe();
    // Replaces the signed-in user's record when it is the same user.
    void updateMe(MirtUserView user);

    // A 401: ends the session once, only for the current token (unless forced). Never throws.
    QCoro::Task<void> handleSessionExpired(bool force = false,
                                           std::optional<QString> requestAuthorization = {});
    // A 403 "mirt-forbidden": one re-check per user in flight, shared by concurrent callers.
    // True when access was confirmed, false when the session changed, ended or is forbidden,
    // none when the outcome stays open. Never throws.
    QCoro::Task<std::optional<bool>> handleMirtForbidden();

    // Deletes the account at the server, then clears the session and every local trace.
    // Throws AccountDeleteSessionExpired on 401 (nothing is cleared then).
    QCoro::Task<void> deleteAccount();

private:
    // Aborts the requests still running; the steps waiting on them end quietly.
    void onDispose() override;

    struct Private;
    std::unique_ptr<Private> _d;
    friend struct Private;
};

// The session; kept alive for the whole run, a failed build stays failed until invalidated.
extern const NotifierProvider<AuthNotifier> authProvider;

// The override that makes the shared HTTP client's 401/403 hooks reach authProvider.
ProviderOverride mirtAuthSessionEventsOverride();
