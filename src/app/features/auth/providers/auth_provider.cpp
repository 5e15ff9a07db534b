/*
 * Runs the app's login session: restores it from the stored token, signs in by token or outside
 * provider, re-checks access, and ends it on sign-out, expiry or account deletion. The public
 * notifier methods mostly hand shared_from_this() to static coroutines in Private, so the notifier
 * stays alive while they wait. A step usually captures the outcome of a wait, tests whether the
 * notifier is still mounted, and then publishes a state or throws an error with user text. Ending
 * a session requests the push withdrawal before the stored token is deleted. The HTTP layer
 * reports refused requests through the session events object at the end, which looks the notifier
 * up at the moment of the call.
 */
#include "features/auth/providers/auth_provider.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"
#include "core/notifications/push_registrar.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage_provider.h"
#include "core/utils/error_reporter.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/data/social_auth_service.h"
#include "features/auth/providers/sign_in_errors.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/call/prefs/mirt_call_prefs.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "foundation/async/async_utils.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

using namespace Qt::StringLiterals;

namespace {

const QString kInvalidToken = u"登入憑證無效或已過期，請重新登入"_s;
const QString kVerifyFailed = u"驗證失敗"_s;

using SocialSignIn = std::function<QCoro::Task<QString>(std::shared_ptr<SocialAuthService>)>;

// Rethrowing is how the type behind an exception_ptr is tested. The message is written only on a
// match, so a caller's string keeps its old value otherwise.
bool isSignInFailure(const std::exception_ptr& error, QString* message = nullptr) {
    try {
        std::rethrow_exception(error);
    } catch (const SignInFailure& failure) {
        if (message) *message = failure.message();
        return true;
    } catch (...) {
    }
    return false;
}

// None stands both for an error that is not an ApiError and for one without a status, so a
// comparison such as == 401 is simply false for both.
std::optional<int> statusOf(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    return api ? api->statusCode() : std::nullopt;
}

// Waits for the push unregistration, then gives the token back to the server.
QCoro::Task<void> logoutAfter(SharedTask<void> unregister, std::shared_ptr<AuthRepository> repo,
                              QString token, CancelToken cancel) {
    // signOut hands the unregistration this same token, so the logout must not overtake it.
    co_await unregister;
    auto logout = repo->logout(token, cancel);
    co_await std::move(logout);
}

// Best effort: bounded to 3 s as a whole, aborted with the session, and nothing of it is reported.
QCoro::Task<void> serverLogout(SharedTask<void> unregister, std::shared_ptr<AuthRepository> repo,
                               std::shared_ptr<ApiClient> client, QString token,
                               CancelToken cancel) {
    // Both waits sit in one task under one limit: an unregistration that takes 2 s leaves 1 s for
    // the logout itself.
    auto logout = logoutAfter(std::move(unregister), std::move(repo), std::move(token), cancel);
    auto bounded = mirtCapture(mirtWithTimeout(std::move(logout), 3000, client->clock()));
    co_await std::move(bounded);  // a failure is ignored: the user is already signed out locally
}

}  // namespace

// The notifier's asynchronous steps. Each holds the notifier while it runs; its requests carry the
// notifier's cancel token, which dispose() fires, and after every wait a step that finds the
// notifier disposed returns quietly: nothing is reported, published or cleared any more.
struct AuthNotifier::Private {
    using Self = std::shared_ptr<AuthNotifier>;

    explicit Private(Ref r) : ref(std::move(r)) {}

    // One running access re-check. The user id decides who may join it, the id tells which check
    // owns the record, and the future is what joining callers await.
    struct ForbiddenCheck {
        qint64 userId = 0;
        quint64 id = 0;
        SharedTask<std::optional<bool>> future;
    };

    Ref ref;
    CancelToken cancel;
    // Set when an expiry starts its clean-up, so that later 401 answers do not start a second one.
    // A successful sign-in, a sign-out and an account deletion reset it.
    bool sessionEnded = false;
    // Turns a second signOut into a no-op while the first still runs.
    bool signingOut = false;
    std::optional<ForbiddenCheck> forbiddenCheck;
    // Source of the check ids. Counting up, instead of comparing users, keeps an old check from
    // releasing a newer one for the same user.
    quint64 forbiddenChecks = 0;
    // Number of the newest build; an older build compares itself with it before touching the
    // state.
    quint64 builds = 0;

    std::shared_ptr<TokenStorage> tokens() const { return ref.read(tokenStorageProvider); }
    std::shared_ptr<AuthRepository> repository() const { return ref.read(authRepositoryProvider); }

    static bool gone(const Self& self) { return !self->mounted(); }

    static void setSession(const Self& self, AuthState state) {
        self->setState(AsyncValue<AuthState>::data(std::move(state)));
    }

    // ---- build ----

    // Throws MirtDisposedError when the notifier went away meanwhile.
    static QCoro::Task<AuthState> build(Self self) {
        auto tokens = self->_d->tokens();
        const auto token = co_await tokens->getToken();
        if (gone(self)) throw MirtDisposedError(u"the session is gone"_s);
        // Without a stored token the user is signed out at once and no profile is requested.
        if (!token || token->isEmpty()) co_return AuthState::unauthenticated();
        auto fetch = mirtCapture(fetchMirtState(self, std::nullopt));
        auto fetched = co_await std::move(fetch);
        if (fetched.ok()) co_return std::move(*fetched.value);
        if (gone(self)) throw MirtDisposedError(u"the session is gone"_s);
        const auto status = statusOf(fetched.error);
        // These two answers mean that the stored token leads to no account, so it is thrown away.
        // Another failure, such as a 500 or a lost connection, is rethrown and leaves the token
        // for a later build.
        if (status == 401 || status == 404) {
            // Requested before clearSession deletes the token, and not awaited, so a slow
            // withdrawal does not hold up the signed-out state.
            mirtSpawn(requestPushUnregister(self, std::nullopt), u"push unregister"_s);
            co_await clearSession(self, false);
            co_return AuthState::unauthenticated();
        }
        std::rethrow_exception(fetched.error);
    }

    // Loading (keeping the previous value) until the build ends. The failure, if any, is
    // returned rather than thrown so that the first build can run unawaited. A build that
    // outlives the notifier ends without a failure.
    struct BuildOutcome {
        // refresh() throws this again for its caller; create() lets it go, because the state
        // already shows the error.
        std::exception_ptr failure;
    };
    static QCoro::Task<BuildOutcome> runBuild(Self self) {
        // The number is taken before the first wait, so builds are ranked by when they started,
        // not by when they finish.
        const quint64 generation = ++self->_d->builds;
        self->setState(AsyncValue<AuthState>::loading().withPrevious(self->state()));
        auto run = mirtCapture(build(self));
        auto built = co_await std::move(run);
        if (gone(self)) co_return BuildOutcome{};
        // With two overlapping refreshes numbered 1 and 2, the first finds 1 != 2 when it ends. It
        // leaves the state to the second but still returns its own failure to its caller.
        if (generation != self->_d->builds) {
            co_return BuildOutcome{built.error};  // a newer build decides
        }
        if (built.error) {
            // Published before the report is awaited, so listeners do not wait for the reporter.
            self->setState(AsyncValue<AuthState>::error(built.error).withPrevious(self->state()));
            co_await ErrorReporter::caught(built.error, {}, u"Provider 失敗：authProvider"_s);
            co_return BuildOutcome{built.error};
        }
        setSession(self, *built.value);
        co_return BuildOutcome{};
    }

    // Throws MirtDisposedError when the notifier went away meanwhile.
    static QCoro::Task<AuthState> fetchMirtState(Self self, std::optional<QString> token) {
        auto repo = self->_d->repository();
        auto fetch = mirtCapture(repo->fetchMirtMe(std::move(token), self->_d->cancel));
        auto fetched = co_await std::move(fetch);
        // Tested before the outcome, so that a request cancelled by dispose is not taken for a
        // real failure.
        if (gone(self)) throw MirtDisposedError(u"the session is gone"_s);
        if (fetched.ok()) {
            // The reporter learns the user here, before the state is published; a caller that then
            // fails has to take this back with clearUser.
            co_await ErrorReporter::setUser(QString::number(fetched.value->user.id));
            co_return AuthState::authenticated(std::move(*fetched.value));
        }
        // Refused product access is a session state, not a failure: build and the sign-ins receive
        // it as a success and publish it.
        if (const ApiError* api = mirtAsApiError(fetched.error); api && isMirtForbidden(*api)) {
            co_return AuthState::forbidden();
        }
        std::rethrow_exception(fetched.error);
    }

    // ---- sign-in ----

    static QCoro::Task<void> signInWithToken(Self self, QString rawToken) {
        // Trimming comes first, so a pasted "abc" with a trailing line break is accepted as "abc",
        // while a tab or line break inside the token is still refused below.
        const QString token = rawToken.trimmed();
        // A token with a control character could add headers of its own to every request.
        if (token.isEmpty() || !mirtIsSafeHeaderValue(token) || token.contains(u'\t')) {
            throw SignInFailure(kInvalidToken);
        }
        auto client = self->_d->ref.read(apiClientProvider);
        int retries = 0;
        std::optional<AuthState> next;
        while (!next) {
            auto fetch = mirtCapture(fetchMirtState(self, token));
            auto fetched = co_await std::move(fetch);
            if (gone(self)) co_return;
            if (fetched.ok()) {
                // A forbidden state arrives here too, so the token of an account without product
                // access is also saved.
                next = std::move(fetched.value);
                break;
            }
            const auto& failure = fetched.error;
            if (const ApiError* api = mirtAsApiError(failure)) {
                const auto status = api->statusCode();
                // A 401 is a definite verdict on the token, so it is neither retried nor shown
                // with the server's message.
                if (status == 401) throw SignInFailure(kInvalidToken);
                // Worth a retry are a request that got no answer and a status of 500 or above. A
                // cancelled request or a bad certificate also has no answer, but repeating it
                // would not help. So a 503 is retried and a 404 is not.
                const bool noAnswer = !api->response().has_value();
                const bool transient =
                    (noAnswer && api->kind() != ApiErrorKind::cancelled &&
                     api->kind() != ApiErrorKind::badCertificate) ||
                    (status && *status >= 500);
                // Allows three requests at most: the first failure waits signInRetryDelayMs, the
                // second twice that, and the third finds retries at 2 and falls through to the
                // throw.
                if (transient && retries < 2) {
                    ++retries;
                    // Captured because dispose cancels this sleep; the mounted test after it then
                    // ends the sign-in quietly instead of with an error.
                    auto wait = mirtCapture(
                        client->clock().sleep(signInRetryDelayMs * retries, self->_d->cancel));
                    co_await std::move(wait);
                    if (gone(self)) co_return;
                    continue;
                }
                throw SignInFailure(api->message().isEmpty() ? kVerifyFailed : api->message());
            }
            // A failure that already carries user text goes on unchanged and is not reported as
            // unexpected.
            if (isSignInFailure(failure)) std::rethrow_exception(failure);
            co_await ErrorReporter::nonFatal(failure, {}, u"signInWithToken 驗證 /me 失敗"_s);
            throw SignInFailure(kVerifyFailed);
        }
        auto tokens = self->_d->tokens();
        // Saved only after the server accepted it, so a refused token leaves the stored one
        // untouched.
        auto save = mirtCapture(tokens->saveToken(token));
        const auto saved = co_await std::move(save);
        if (gone(self)) co_return;
        if (saved.error) {
            // fetchMirtState may already have named the user to the reporter, but without a saved
            // token no session begins, so the name is withdrawn.
            co_await ErrorReporter::clearUser();
            co_await ErrorReporter::nonFatal(saved.error, {}, u"儲存登入 token 失敗"_s);
            throw SignInFailure(u"無法儲存登入狀態，請再試一次"_s);
        }
        // Reset before the new state is published; otherwise endSession would ignore a 401 that
        // belongs to the new session.
        self->_d->sessionEnded = false;
        setSession(self, *next);
    }

    // Runs the whole chain: ID token from the provider, session token from the back end, save,
    // then profile. Unlike signInWithToken it saves before reading the profile, and that read is
    // given no token of its own. A failure after the save therefore leaves a token behind, which
    // socialSignIn clears.
    static QCoro::Task<AuthState> socialSession(Self self, SocialSignIn obtain) {
        auto service = self->_d->ref.read(socialAuthServiceProvider);
        auto repo = self->_d->repository();
        auto tokens = self->_d->tokens();
        auto obtained = obtain(service);
        const QString idToken = co_await std::move(obtained);
        if (gone(self)) throw MirtDisposedError(u"the session is gone"_s);
        auto exchange = repo->exchangeFirebaseToken(idToken, self->_d->cancel);
        const QString session = co_await std::move(exchange);
        co_await tokens->saveToken(session);
        co_return co_await fetchMirtState(self, std::nullopt);
    }

    // Common frame of the password, Apple and Google sign-ins. The password flag changes two
    // things: a failed sign-in then leaves Google's own session alone, and the wrong-password
    // texts are tried first. The label serves as the report's reason and as the fallback user
    // text.
    static QCoro::Task<void> socialSignIn(Self self, QString label, SocialSignIn obtain,
                                          bool password) {
        auto run = mirtCapture(socialSession(self, std::move(obtain)));
        auto outcome = co_await std::move(run);
        if (gone(self)) co_return;
        if (outcome.ok()) {
            self->_d->sessionEnded = false;
            setSession(self, *outcome.value);
            co_return;
        }
        const auto& failure = outcome.error;
        // Thrown before the clean-up, so closing the dialog leaves the stored token and the
        // current state as they were.
        if (SocialAuthService::isUserCanceled(failure)) throw SignInCanceled();
        // The failure may have come after the new token was saved, so storage is cleared even
        // though no new session was published.
        co_await clearSession(self, !password);
        if (gone(self)) co_return;
        if (password) {
            // A wrong password is an everyday event: the user gets its text and nothing is
            // reported.
            if (auto text = SocialAuthService::passwordFailureMessage(failure)) {
                throw SignInFailure(*text);
            }
        }
        co_await ErrorReporter::caught(failure, {}, label);
        if (const ApiError* api = mirtAsApiError(failure)) {
            throw SignInFailure(api->message().isEmpty() ? label : api->message());
        }
        QString message;
        if (isSignInFailure(failure, &message)) throw SignInFailure(message);
        throw SignInFailure(label);
    }

    // ---- session end and access ----

    // Whether a 401 answered to requestAuthorization belongs to the current session. Returns
    // none when the notifier went away meanwhile.
    static QCoro::Task<std::optional<bool>> isCurrentToken(Self self,
                                                           std::optional<QString> authorization) {
        // A request that carried no token says nothing about the current session.
        if (!authorization) {
            co_await ErrorReporter::log(u"[Auth] 忽略未帶 token 的請求所回的 401"_s);
            co_return false;
        }
        auto tokens = self->_d->tokens();
        auto read = mirtCapture(tokens->getToken());
        const auto stored = co_await std::move(read);
        if (gone(self)) co_return std::nullopt;
        if (stored.error) {
            co_await ErrorReporter::nonFatal(stored.error, {},
                                             u"session 過期處理時讀取 token 失敗"_s);
            co_return true;  // unreadable: the 401 is taken at its word
        }
        // Example: a request leaves with token A, the user signs in again and B is stored, then
        // the 401 for A arrives. "Bearer A" differs from "Bearer B", so the new session survives.
        // With nothing stored, the 401 is ignored as well.
        if (!*stored.value || *authorization != u"Bearer "_s + **stored.value) {
            co_await ErrorReporter::log(u"[Auth] 忽略舊 token 的遲到 401"_s);
            co_return false;
        }
        co_return true;
    }

    // Decides whether a 401 ends the session and, if so, cleans up. It does not publish the
    // result: handleSessionExpired does that, going by the sessionEnded flag.
    static QCoro::Task<void> endSession(Self self, bool force,
                                        std::optional<QString> requestAuthorization) {
        auto& d = *self->_d;
        if (d.sessionEnded) co_return;
        const auto current = self->session();
        // With no session known yet, or one already signed out, there is nothing to end.
        if (!current || current->isUnauthenticated()) co_return;
        // A forced call skips the comparison with the stored token and ends the session whatever
        // the request carried.
        if (!force) {
            const auto ours = co_await isCurrentToken(self, std::move(requestAuthorization));
            // The flag is tested again because another 401 may have ended the session while the
            // token was being read. A none, meaning the notifier is gone, counts as not ours.
            if (!ours.value_or(false) || d.sessionEnded) co_return;
        }
        // Set before the clean-up starts, so that a burst of 401 answers leads to one clean-up and
        // one push withdrawal.
        d.sessionEnded = true;
        mirtSpawn(ErrorReporter::log(u"[Auth] session 過期，導回登入頁"_s));
        mirtSpawn(requestPushUnregister(self, std::nullopt), u"push unregister"_s);
        co_await clearSession(self, false);
    }

    static QCoro::Task<void> handleSessionExpired(Self self, bool force,
                                                  std::optional<QString> requestAuthorization) {
        // Captured, so that a clean-up that fails still ends in the signed-out state; the failure
        // is reported after that.
        auto run = mirtCapture(endSession(self, force, std::move(requestAuthorization)));
        const auto outcome = co_await std::move(run);
        if (gone(self)) co_return;
        if (!self->_d->sessionEnded) co_return;  // returned early: nothing was ended
        setSession(self, AuthState::unauthenticated());
        if (outcome.error) {
            co_await ErrorReporter::nonFatal(outcome.error, {}, u"session 過期處理失敗"_s);
        }
    }

    // Asks the server again after a request was refused for lack of product access. Callers for
    // the same user share one running check, so ten refusals at once cause one profile request.
    // The answer is true when access stands, false when it is gone or the session changed, and
    // none when the check could not decide.
    static QCoro::Task<std::optional<bool>> handleMirtForbidden(Self self) {
        auto& d = *self->_d;
        const auto current = self->session();
        if (!current || !current->isAuthenticated()) co_return false;
        const qint64 userId = current->me()->user.id;
        if (d.forbiddenCheck && d.forbiddenCheck->userId == userId) {
            // Copied to a local first, because the record may be released during the wait.
            auto shared = d.forbiddenCheck->future;
            co_return co_await shared;
        }
        const quint64 id = ++d.forbiddenChecks;
        // Recorded before the task is created, because a QCoro task runs at once up to its first
        // suspension. If the check ends within that run, it has already released the record, and
        // the id test below keeps its future from being stored in another one.
        d.forbiddenCheck = ForbiddenCheck{userId, id, {}};
        SharedTask<std::optional<bool>> task(recheckThenRelease(self, *current, id));
        if (d.forbiddenCheck && d.forbiddenCheck->id == id) d.forbiddenCheck->future = task;
        co_return co_await task;
    }

    // Frees the record on success and on failure alike, so the next refusal starts a fresh check.
    // The id guards a replaced record: if check 1 for user 7 gave way to check 2 for user 9, the
    // end of check 1 sees id 2 and leaves it.
    static QCoro::Task<std::optional<bool>> recheckThenRelease(Self self, AuthState checked,
                                                               quint64 id) {
        auto run = mirtCapture(recheckMirt(self, checked));
        auto outcome = co_await std::move(run);
        auto& d = *self->_d;
        if (d.forbiddenCheck && d.forbiddenCheck->id == id) d.forbiddenCheck.reset();
        if (outcome.error) std::rethrow_exception(outcome.error);
        co_return *outcome.value;
    }

    // Being a coroutine, it turns an exception from the provider lookup into a failure of the
    // task, where the callers' capture catches it along with read errors.
    static QCoro::Task<std::optional<QString>> storedToken(Self self) {
        auto tokens = self->_d->tokens();
        co_return co_await tokens->getToken();
    }

    static QCoro::Task<std::optional<bool>> recheckMirt(Self self, AuthState checked) {
        auto read = mirtCapture(storedToken(self));
        const auto token = co_await std::move(read);
        if (gone(self)) co_return std::nullopt;
        std::exception_ptr failure = token.error;
        std::optional<MirtMeRes> me;
        if (!failure) {
            auto repo = self->_d->repository();
            // The token is passed explicitly, so that a 401 below can be matched against exactly
            // the token this request used.
            auto fetch = mirtCapture(repo->fetchMirtMe(*token.value, self->_d->cancel));
            auto fetched = co_await std::move(fetch);
            if (gone(self)) co_return std::nullopt;
            failure = fetched.error;
            me = std::move(fetched.value);
        }
        // States are equal only as the same object, so an updateMe or a refresh during the wait
        // counts as a change too. The fetched profile then does not overwrite the newer state.
        const bool sameSession = self->session() == std::optional<AuthState>(checked);
        if (!failure) {
            if (!sameSession) co_return false;
            setSession(self, AuthState::authenticated(*me));
            mirtSpawn(ErrorReporter::setUser(QString::number(me->user.id)));
            co_return true;
        }
        const ApiError* api = mirtAsApiError(failure);
        // Without an API error, for instance when the token could not be read, access stays
        // undecided and the session is kept.
        if (!api) {
            co_await ErrorReporter::log(u"[Auth] mirt-forbidden 複查失敗："_s +
                                        ErrorReporter::errorText(failure));
            co_return std::nullopt;
        }
        if (!sameSession) co_return false;
        if (isMirtForbidden(*api)) {
            setSession(self, AuthState::forbidden());
            co_return false;
        }
        // Only a 401 goes on to end the session. A 503 or a timeout proves nothing about access,
        // so the answer is none and the state stays.
        if (api->statusCode() != 401) {
            co_await ErrorReporter::log(u"[Auth] mirt-forbidden 複查失敗："_s +
                                        mirtApiErrorKindName(api->kind()));
            co_return std::nullopt;
        }
        // Rebuilds the header value for the comparison in isCurrentToken, which ignores the 401 if
        // another token has been stored meanwhile. With no token it stays none, and the expiry is
        // ignored.
        std::optional<QString> authorization;
        if (token.value && *token.value) authorization = u"Bearer "_s + **token.value;
        co_await handleSessionExpired(self, false, std::move(authorization));
        co_return false;
    }

    // ---- clean-up ----

    // Leaves the session value alone.
    static QCoro::Task<void> clearSession(Self self, bool includeGoogle) {
        // This sweep and the next run on their own, so neither their duration nor their failure
        // holds up the removal of the token.
        mirtSpawn(mirtClearMeetingTempFiles(), u"meeting temp sweep"_s);
        // The next user starts with no room muted for calls or buzz.
        mirtSpawn(mirtClearMutedRooms(self->_d->ref.read(preferencesStoreProvider)),
                  u"muted rooms clear"_s);
        auto social = self->_d->ref.read(socialAuthServiceProvider);
        // True for a sign-out, an account deletion and a failed Apple or Google sign-in; false for
        // an expiry, a rejected stored token and a failed password sign-in.
        if (includeGoogle) {
            co_await social->signOut();
        } else {
            co_await social->signOutFirebase();
        }
        if (gone(self)) co_return;
        auto tokens = self->_d->tokens();
        // A token that cannot be deleted is reported, and the clean-up still goes on to clear the
        // reporter's user.
        auto remove = mirtCapture(tokens->deleteToken());
        const auto removed = co_await std::move(remove);
        if (gone(self)) co_return;
        if (removed.error) {
            co_await ErrorReporter::nonFatal(removed.error, {}, u"清除 token 失敗"_s);
        }
        co_await ErrorReporter::clearUser();
    }

    // Never fails: a holder that cannot be read or started means there is nothing to withdraw.
    static QCoro::Task<void> requestPushUnregister(Self self, std::optional<QString> jwt) {
        // Declared outside the try so that the holder lives until the request it started has
        // ended.
        std::shared_ptr<MirtPushRegistrarHolder> holder;
        std::optional<QCoro::Task<void>> request;
        try {
            holder = self->_d->ref.read(mirtPushRegistrarHolderProvider);
            request.emplace(holder->requestUnregister(std::move(jwt)));
        } catch (...) {
            co_return;
        }
        co_await std::move(*request);
    }

    // Local first, server last: the token is read, the push withdrawal started, local data cleared
    // and signed out published. The server logout then runs in the background, so a dead
    // connection does not keep the user signed in.
    static QCoro::Task<void> signOut(Self self) {
        auto& d = *self->_d;
        if (d.signingOut) co_return;
        d.signingOut = true;
        // An unreadable token counts as none: there is nothing to log out.
        auto read = mirtCapture(storedToken(self));
        const auto stored = co_await std::move(read);
        if (gone(self)) co_return;
        const auto token = stored.ok() ? *stored.value : std::nullopt;
        // The token is handed over because clearSession is about to delete the stored one. The
        // task is shared so that it can start now and be awaited later by the server logout.
        SharedTask<void> unregister(requestPushUnregister(self, token));
        auto clear = mirtCapture(clearSession(self, true));
        const auto cleared = co_await std::move(clear);
        if (gone(self)) co_return;
        d.sessionEnded = false;
        // Published even when the clean-up failed; that failure is thrown at the very end.
        setSession(self, AuthState::unauthenticated());
        if (cleared.ok() && token && !token->isEmpty()) {
            try {
                mirtSpawn(serverLogout(unregister, d.repository(), d.ref.read(apiClientProvider),
                                       *token, d.cancel),
                          u"server logout"_s);
            } catch (...) {  // the container is going away: the server logout is best effort
            }
        }
        // Reset before the rethrow, so that a sign-out that failed can be tried again.
        d.signingOut = false;
        if (cleared.error) std::rethrow_exception(cleared.error);
    }

    // Fetches the user record without publishing it; the session state stays as it is. An API
    // error gives none without a report, while other errors are reported first.
    static QCoro::Task<std::optional<MirtUserView>> refreshMe(Self self) {
        auto repo = self->_d->repository();
        auto fetch = mirtCapture(repo->fetchMirtMe(std::nullopt, self->_d->cancel));
        auto fetched = co_await std::move(fetch);
        if (gone(self)) co_return std::nullopt;
        if (fetched.ok()) co_return fetched.value->user;
        if (!mirtAsApiError(fetched.error)) {
            co_await ErrorReporter::nonFatal(fetched.error, {}, u"重連後校正個人狀態失敗"_s);
        }
        co_return std::nullopt;
    }

    // Reads the token and requests the withdrawal as one task, so that deleteAccount can ignore a
    // failure of either with one capture.
    static QCoro::Task<void> withdrawPush(Self self) {
        auto tokens = self->_d->tokens();
        const auto token = co_await tokens->getToken();
        co_await requestPushUnregister(self, token);
    }

    static QCoro::Task<void> deleteAccount(Self self) {
        auto& d = *self->_d;
        // Kept now, because the chat cache is cleared after the session has become signed out and
        // no longer holds a profile.
        std::optional<qint64> userId;
        if (auto current = self->session(); current && current->isAuthenticated()) {
            userId = current->me()->user.id;
        }
        // Fetched before the withdrawal, so that a failed deletion can register the device for
        // push again.
        std::shared_ptr<MirtPushRegistrar> registrar;
        try {
            registrar = d.ref.read(mirtPushRegistrarHolderProvider)->registrar();
        } catch (...) {  // no holder: nothing to restore later
        }
        auto withdraw = mirtCapture(withdrawPush(self));
        co_await std::move(withdraw);  // the withdrawal is best effort; the deletion goes on
        if (gone(self)) co_return;
        auto repo = d.repository();
        auto remove = mirtCapture(repo->deleteAccount(d.cancel));
        const auto removed = co_await std::move(remove);
        if (gone(self)) co_return;
        if (removed.error) {
            // The user stays signed in after a failed deletion, so the push withdrawal made above
            // is undone.
            if (registrar) mirtSpawn(registrar->reRegister(), u"push re-register"_s);
            if (statusOf(removed.error) == 401) throw AccountDeleteSessionExpired();
            std::rethrow_exception(removed.error);
        }
        // Each step starts only while the notifier is still there.
        co_await step(self, clearSession(self, true), u"刪除帳號後清除登入狀態失敗"_s);
        if (gone(self)) co_return;
        co_await step(self, clearSecureStorage(self), u"刪除帳號後清除安全儲存失敗"_s);
        if (gone(self)) co_return;
        co_await step(self, clearPreferences(self), u"刪除帳號後清除偏好設定失敗"_s);
        if (gone(self)) co_return;
        d.sessionEnded = false;
        setSession(self, AuthState::unauthenticated());
        if (userId) {
            co_await step(self, clearUserData(self, *userId), u"刪除帳號後清除聊天快取失敗"_s);
        }
    }

    // Awaits one clean-up step; its failure is reported (unless the notifier went away
    // meanwhile) and the clean-up goes on.
    static QCoro::Task<void> step(Self self, QCoro::Task<void> task, QString reason) {
        // The outcome is captured here, so one failed step does not stop deleteAccount from
        // running the next.
        auto run = mirtCapture(std::move(task));
        const auto outcome = co_await std::move(run);
        if (gone(self)) co_return;
        if (outcome.error) co_await ErrorReporter::nonFatal(outcome.error, {}, reason);
    }

    // Like the two clean-up coroutines after it, this keeps the provider lookup inside the task,
    // so that a lookup that throws is reported by step instead of breaking off deleteAccount.
    static QCoro::Task<void> clearSecureStorage(Self self) {
        auto tokens = self->_d->tokens();
        co_await tokens->clearAll();
    }

    static QCoro::Task<void> clearPreferences(Self self) {
        auto store = self->_d->ref.read(preferencesStoreProvider);
        co_await store->clear();
        if (gone(self)) co_return;
        const Ref& ref = self->_d->ref;
        // Invalidated after the store is emptied; in the opposite order a provider could load the
        // old user's value again.
        ref.invalidate(isDarkModeProvider);
        ref.invalidate(pushEnabledProvider);
        ref.invalidate(pushCallsEnabledProvider);
    }

    static QCoro::Task<void> clearUserData(Self self, qint64 userId) {
        auto cleaner = self->_d->ref.read(mirtUserDataCleanerProvider);
        co_await cleaner(userId);
    }
};

// The build starts here and not in the constructor, because runBuild needs a shared pointer that
// owns the notifier, and none exists during construction.
std::shared_ptr<AuthNotifier> AuthNotifier::create(Ref ref) {
    auto notifier = std::make_shared<AuthNotifier>(std::move(ref));
    mirtSpawn(Private::runBuild(notifier), u"authProvider build"_s);  // its failure is the state's
    return notifier;
}

AuthNotifier::AuthNotifier(Ref ref)
    : StateNotifier(AsyncValue<AuthState>::loading()),
      _d(std::make_unique<Private>(std::move(ref))) {}

// Defined where Private is complete, as the unique_ptr needs for deleting it.
AuthNotifier::~AuthNotifier() = default;

// Ends running requests and the retry sleep; the waiting steps then find the notifier unmounted
// and stop.
void AuthNotifier::onDispose() {
    _d->cancel.cancel(u"the session is gone"_s);
}

std::optional<AuthState> AuthNotifier::session() const { return state().valueOrNull(); }

QCoro::Task<void> AuthNotifier::signInWithToken(QString token) {
    return Private::signInWithToken(shared_from_this(), std::move(token));
}

QCoro::Task<void> AuthNotifier::signInWithPassword(QString email, QString password) {
    // The email loses surrounding spaces while the password goes through as typed. The lambda
    // copies both because it lives on in the coroutine after this call has returned.
    const QString trimmed = email.trimmed();
    return Private::socialSignIn(
        shared_from_this(), u"帳號密碼登入失敗"_s,
        [trimmed, password](std::shared_ptr<SocialAuthService> service) {
            return service->signInWithPassword(trimmed, password);
        },
        true);
}

QCoro::Task<void> AuthNotifier::signInWithApple() {
    return Private::socialSignIn(
        shared_from_this(), u"Apple 登入失敗"_s,
        [](std::shared_ptr<SocialAuthService> service) { return service->signInWithApple(); },
        false);
}

QCoro::Task<void> AuthNotifier::signInWithGoogle() {
    return Private::socialSignIn(
        shared_from_this(), u"Google 登入失敗"_s,
        [](std::shared_ptr<SocialAuthService> service) { return service->signInWithGoogle(); },
        false);
}

QCoro::Task<void> AuthNotifier::signOut() { return Private::signOut(shared_from_this()); }

QCoro::Task<void> AuthNotifier::refresh() {
    // A member coroutine holds just a raw this, so this local keeps the notifier alive through the
    // wait.
    auto self = shared_from_this();
    auto build = Private::runBuild(self);
    const auto outcome = co_await std::move(build);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

QCoro::Task<std::optional<MirtUserView>> AuthNotifier::refreshMe() {
    return Private::refreshMe(shared_from_this());
}

// Ignores a record of another account, such as a late answer for user 7 after user 9 has signed
// in. State values are immutable, so the profile is copied, changed and published as a new state.
void AuthNotifier::updateMe(MirtUserView user) {
    const auto current = session();
    if (!current || !current->isAuthenticated() || current->me()->user.id != user.id) return;
    MirtMeRes me = *current->me();
    me.user = std::move(user);
    setState(AsyncValue<AuthState>::data(AuthState::authenticated(std::move(me))));
}

QCoro::Task<void> AuthNotifier::handleSessionExpired(bool force,
                                                     std::optional<QString> requestAuthorization) {
    return Private::handleSessionExpired(shared_from_this(), force,
                                         std::move(requestAuthorization));
}

QCoro::Task<std::optional<bool>> AuthNotifier::handleMirtForbidden() {
    return Private::handleMirtForbidden(shared_from_this());
}

QCoro::Task<void> AuthNotifier::deleteAccount() {
    return Private::deleteAccount(shared_from_this());
}

const NotifierProvider<AuthNotifier> authProvider(u"authProvider"_s, [](Ref ref) {
    // Watched, so that a closing container disposes the session before the client it sends
    // through: its requests end as the session's own, quietly, not as the client's.
    ref.watch(authRepositoryProvider);
    return AuthNotifier::create(std::move(ref));
});

namespace {

// Reaches the session of the container at the moment of each call; nothing once the container
// is disposed.
class AuthSessionEvents final : public ApiSessionEvents {
public:
    explicit AuthSessionEvents(ProviderContainerHandle container)
        : _container(std::move(container)) {}

    QCoro::Task<void> handleSessionExpired(std::optional<QString> requestAuthorization) override {
        // The container pointer is used only before the wait, since the container may be disposed
        // during it.
        auto* container = _container.get();
        if (!container) co_return;
        auto notifier = container->notifier(authProvider);
        // Not forced: the 401 ends the session only if the request carried the token that is still
        // stored, or if the stored one cannot be read.
        co_await notifier->handleSessionExpired(false, std::move(requestAuthorization));
    }
    QCoro::Task<void> handleMirtForbidden() override {
        auto* container = _container.get();
        if (!container) co_return;
        auto notifier = container->notifier(authProvider);
        co_await notifier->handleMirtForbidden();
    }

private:
    ProviderContainerHandle _container;
};

}  // namespace

// Connects the HTTP layer to this session. The events object receives a container handle and not
// the notifier, because authProvider itself depends on the repository; looking it up at call time
// avoids needing the session while the client is being built.
ProviderOverride mirtAuthSessionEventsOverride() {
    return apiSessionEventsProvider.overrideWith([](Ref ref) -> std::shared_ptr<ApiSessionEvents> {
        return std::make_shared<AuthSessionEvents>(ref.container().handle());
    });
}
