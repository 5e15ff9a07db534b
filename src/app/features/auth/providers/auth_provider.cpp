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
#include "features/chat/data/user_data_cleaner.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

using namespace Qt::StringLiterals;

namespace {

const QString kInvalidToken = u"登入憑證無效或已過期，請重新登入"_s;
const QString kVerifyFailed = u"驗證失敗"_s;

using SocialSignIn = std::function<QCoro::Task<QString>(std::shared_ptr<SocialAuthService>)>;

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

std::optional<int> statusOf(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    return api ? api->statusCode() : std::nullopt;
}

// Waits for the push unregistration, then gives the token back to the server.
QCoro::Task<void> logoutAfter(SharedTask<void> unregister, std::shared_ptr<AuthRepository> repo,
                              QString token) {
    co_await unregister;
    co_await repo->logout(token);
}

// Best effort: bounded to 3 s as a whole, and nothing of it is reported.
QCoro::Task<void> serverLogout(SharedTask<void> unregister, std::shared_ptr<AuthRepository> repo,
                               std::shared_ptr<ApiClient> client, QString token) {
    try {
        auto logout = logoutAfter(std::move(unregister), std::move(repo), std::move(token));
        auto bounded = mirtWithTimeout(std::move(logout), 3000, client->clock());
        co_await std::move(bounded);
    } catch (...) {  // deliberately ignored: the user is already signed out locally
    }
}

}  // namespace

struct AuthNotifier::Private {
    using Self = std::shared_ptr<AuthNotifier>;

    explicit Private(Ref r) : ref(std::move(r)) {}

    struct ForbiddenCheck {
        qint64 userId = 0;
        quint64 id = 0;
        SharedTask<std::optional<bool>> future;
    };

    Ref ref;
    bool sessionEnded = false;
    bool signingOut = false;
    std::optional<ForbiddenCheck> forbiddenCheck;
    quint64 forbiddenChecks = 0;
    quint64 builds = 0;

    std::shared_ptr<TokenStorage> tokens() const { return ref.read(tokenStorageProvider); }
    std::shared_ptr<AuthRepository> repository() const { return ref.read(authRepositoryProvider); }

    static void setSession(const Self& self, AuthState state) {
        self->setState(AsyncValue<AuthState>::data(std::move(state)));
    }

    // ---- build ----

    static QCoro::Task<AuthState> build(Self self) {
        auto tokens = self->_d->tokens();
        const auto token = co_await tokens->getToken();
        if (!token || token->isEmpty()) co_return AuthState::unauthenticated();
        std::exception_ptr failure;
        try {
            co_return co_await fetchMirtState(self, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        const auto status = statusOf(failure);
        if (status == 401 || status == 404) {
            mirtSpawn(requestPushUnregister(self, std::nullopt), u"push unregister"_s);
            co_await clearSession(self, false);
            co_return AuthState::unauthenticated();
        }
        std::rethrow_exception(failure);
    }

    // Loading (keeping the previous value) until the build ends. The failure, if any, is
    // returned rather than thrown so that the first build can run unawaited.
    struct BuildOutcome {
        std::exception_ptr failure;
    };
    static QCoro::Task<BuildOutcome> runBuild(Self self) {
        const quint64 generation = ++self->_d->builds;
        self->setState(AsyncValue<AuthState>::loading().withPrevious(self->state()));
        std::exception_ptr failure;
        std::optional<AuthState> result;
        try {
            result = co_await build(self);
        } catch (...) {
            failure = std::current_exception();
        }
        if (generation != self->_d->builds) co_return BuildOutcome{failure};  // a newer build decides
        if (failure) {
            self->setState(AsyncValue<AuthState>::error(failure).withPrevious(self->state()));
            co_await ErrorReporter::caught(failure, {}, u"Provider 失敗：authProvider"_s);
            co_return BuildOutcome{failure};
        }
        setSession(self, *result);
        co_return BuildOutcome{};
    }

    static QCoro::Task<AuthState> fetchMirtState(Self self, std::optional<QString> token) {
        auto repo = self->_d->repository();
        std::exception_ptr failure;
        try {
            auto me = co_await repo->fetchMirtMe(std::move(token));
            co_await ErrorReporter::setUser(QString::number(me.user.id));
            co_return AuthState::authenticated(std::move(me));
        } catch (...) {
            failure = std::current_exception();
        }
        if (const ApiError* api = mirtAsApiError(failure); api && isMirtForbidden(*api)) {
            co_return AuthState::forbidden();
        }
        std::rethrow_exception(failure);
    }

    // ---- sign-in ----

    static QCoro::Task<void> signInWithToken(Self self, QString rawToken) {
        const QString token = rawToken.trimmed();
        // A token with a control character could add headers of its own to every request.
        if (token.isEmpty() || !mirtIsSafeHeaderValue(token) || token.contains(u'\t')) {
            throw SignInFailure(kInvalidToken);
        }
        auto client = self->_d->ref.read(apiClientProvider);
        int retries = 0;
        std::optional<AuthState> next;
        while (!next) {
            std::exception_ptr failure;
            try {
                next = co_await fetchMirtState(self, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (next) break;
            if (const ApiError* api = mirtAsApiError(failure)) {
                const auto status = api->statusCode();
                if (status == 401) throw SignInFailure(kInvalidToken);
                const bool noAnswer = !api->response().has_value();
                const bool transient =
                    (noAnswer && api->kind() != ApiErrorKind::cancelled &&
                     api->kind() != ApiErrorKind::badCertificate) ||
                    (status && *status >= 500);
                if (transient && retries < 2) {
                    ++retries;
                    co_await client->clock().sleep(signInRetryDelayMs * retries);
                    continue;
                }
                throw SignInFailure(api->message().isEmpty() ? kVerifyFailed : api->message());
            }
            if (isSignInFailure(failure)) std::rethrow_exception(failure);
            co_await ErrorReporter::nonFatal(failure, {}, u"signInWithToken 驗證 /me 失敗"_s);
            throw SignInFailure(kVerifyFailed);
        }
        std::exception_ptr saveFailure;
        try {
            auto tokens = self->_d->tokens();
            co_await tokens->saveToken(token);
        } catch (...) {
            saveFailure = std::current_exception();
        }
        if (saveFailure) {
            co_await ErrorReporter::clearUser();
            co_await ErrorReporter::nonFatal(saveFailure, {}, u"儲存登入 token 失敗"_s);
            throw SignInFailure(u"無法儲存登入狀態，請再試一次"_s);
        }
        self->_d->sessionEnded = false;
        setSession(self, *next);
    }

    static QCoro::Task<void> socialSignIn(Self self, QString label, SocialSignIn obtain,
                                          bool password) {
        std::exception_ptr failure;
        std::optional<AuthState> next;
        try {
            auto service = self->_d->ref.read(socialAuthServiceProvider);
            auto repo = self->_d->repository();
            auto tokens = self->_d->tokens();
            const QString idToken = co_await obtain(service);
            const QString session = co_await repo->exchangeFirebaseToken(idToken);
            co_await tokens->saveToken(session);
            next = co_await fetchMirtState(self, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            self->_d->sessionEnded = false;
            setSession(self, *next);
            co_return;
        }
        if (SocialAuthService::isUserCanceled(failure)) throw SignInCanceled();
        co_await clearSession(self, !password);
        if (password) {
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

    static QCoro::Task<void> handleSessionExpired(Self self, bool force,
                                                  std::optional<QString> requestAuthorization) {
        std::exception_ptr failure;
        try {
            auto& d = *self->_d;
            if (d.sessionEnded) co_return;
            const auto current = self->session();
            if (!current || current->isUnauthenticated()) co_return;
            if (!force) {
                if (!requestAuthorization) {
                    co_await ErrorReporter::log(u"[Auth] 忽略未帶 token 的請求所回的 401"_s);
                    co_return;
                }
                std::optional<QString> stored;
                std::exception_ptr readFailure;
                try {
                    auto tokens = d.tokens();
                    stored = co_await tokens->getToken();
                } catch (...) {
                    readFailure = std::current_exception();
                }
                if (readFailure) {
                    co_await ErrorReporter::nonFatal(readFailure, {},
                                                     u"session 過期處理時讀取 token 失敗"_s);
                } else if (!stored || *requestAuthorization != u"Bearer "_s + *stored) {
                    co_await ErrorReporter::log(u"[Auth] 忽略舊 token 的遲到 401"_s);
                    co_return;
                }
                if (d.sessionEnded) co_return;
            }
            d.sessionEnded = true;
            mirtSpawn(ErrorReporter::log(u"[Auth] session 過期，導回登入頁"_s));
            mirtSpawn(requestPushUnregister(self, std::nullopt), u"push unregister"_s);
            co_await clearSession(self, false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self->_d->sessionEnded) co_return;  // returned early: nothing was ended
        setSession(self, AuthState::unauthenticated());
        if (failure) co_await ErrorReporter::nonFatal(failure, {}, u"session 過期處理失敗"_s);
    }

    static QCoro::Task<std::optional<bool>> handleMirtForbidden(Self self) {
        auto& d = *self->_d;
        const auto current = self->session();
        if (!current || !current->isAuthenticated()) co_return false;
        const qint64 userId = current->me()->user.id;
        if (d.forbiddenCheck && d.forbiddenCheck->userId == userId) {
            auto shared = d.forbiddenCheck->future;
            co_return co_await shared;
        }
        const quint64 id = ++d.forbiddenChecks;
        d.forbiddenCheck = ForbiddenCheck{userId, id, {}};
        SharedTask<std::optional<bool>> task(recheckThenRelease(self, *current, id));
        if (d.forbiddenCheck && d.forbiddenCheck->id == id) d.forbiddenCheck->future = task;
        co_return co_await task;
    }

    static QCoro::Task<std::optional<bool>> recheckThenRelease(Self self, AuthState checked,
                                                               quint64 id) {
        std::optional<bool> result;
        std::exception_ptr failure;
        try {
            result = co_await recheckMirt(self, checked);
        } catch (...) {
            failure = std::current_exception();
        }
        auto& d = *self->_d;
        if (d.forbiddenCheck && d.forbiddenCheck->id == id) d.forbiddenCheck.reset();
        if (failure) std::rethrow_exception(failure);
        co_return result;
    }

    static QCoro::Task<std::optional<bool>> recheckMirt(Self self, AuthState checked) {
        std::optional<QString> token;
        std::optional<MirtMeRes> me;
        std::exception_ptr failure;
        try {
            auto tokens = self->_d->tokens();
            auto repo = self->_d->repository();
            token = co_await tokens->getToken();
            me = co_await repo->fetchMirtMe(token);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool sameSession = self->session() == std::optional<AuthState>(checked);
        if (!failure) {
            if (!sameSession) co_return false;
            setSession(self, AuthState::authenticated(*me));
            mirtSpawn(ErrorReporter::setUser(QString::number(me->user.id)));
            co_return true;
        }
        const ApiError* api = mirtAsApiError(failure);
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
        if (api->statusCode() != 401) {
            co_await ErrorReporter::log(u"[Auth] mirt-forbidden 複查失敗："_s +
                                        mirtApiErrorKindName(api->kind()));
            co_return std::nullopt;
        }
        std::optional<QString> authorization;
        if (token) authorization = u"Bearer "_s + *token;
        co_await handleSessionExpired(self, false, std::move(authorization));
        co_return false;
    }

    // ---- clean-up ----

    // Leaves the session value alone.
    static QCoro::Task<void> clearSession(Self self, bool includeGoogle) {
        mirtSpawn(mirtClearMeetingTempFiles(), u"meeting temp sweep"_s);
        auto social = self->_d->ref.read(socialAuthServiceProvider);
        if (includeGoogle) {
            co_await social->signOut();
        } else {
            co_await social->signOutFirebase();
        }
        std::exception_ptr failure;
        try {
            auto tokens = self->_d->tokens();
            co_await tokens->deleteToken();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_await ErrorReporter::nonFatal(failure, {}, u"清除 token 失敗"_s);
        co_await ErrorReporter::clearUser();
    }

    // Never fails: a holder that cannot be read or started means there is nothing to withdraw.
    static QCoro::Task<void> requestPushUnregister(Self self, std::optional<QString> jwt) {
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

    static QCoro::Task<void> signOut(Self self) {
        auto& d = *self->_d;
        if (d.signingOut) co_return;
        d.signingOut = true;
        std::optional<QString> token;
        try {
            auto tokens = d.tokens();
            token = co_await tokens->getToken();
        } catch (...) {  // an unreadable token counts as none: there is nothing to log out
            token.reset();
        }
        SharedTask<void> unregister(requestPushUnregister(self, token));
        std::exception_ptr failure;
        try {
            co_await clearSession(self, true);
        } catch (...) {
            failure = std::current_exception();
        }
        d.sessionEnded = false;
        setSession(self, AuthState::unauthenticated());
        if (!failure && token && !token->isEmpty()) {
            try {
                mirtSpawn(serverLogout(unregister, d.repository(), d.ref.read(apiClientProvider),
                                       *token),
                          u"server logout"_s);
            } catch (...) {  // the container is going away: the server logout is best effort
            }
        }
        d.signingOut = false;
        if (failure) std::rethrow_exception(failure);
    }

    static QCoro::Task<std::optional<MirtUserView>> refreshMe(Self self) {
        std::exception_ptr failure;
        try {
            auto repo = self->_d->repository();
            auto me = co_await repo->fetchMirtMe(std::nullopt);
            co_return me.user;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!mirtAsApiError(failure)) {
            co_await ErrorReporter::nonFatal(failure, {}, u"重連後校正個人狀態失敗"_s);
        }
        co_return std::nullopt;
    }

    static QCoro::Task<void> deleteAccount(Self self) {
        auto& d = *self->_d;
        std::optional<qint64> userId;
        if (auto current = self->session(); current && current->isAuthenticated()) {
            userId = current->me()->user.id;
        }
        std::shared_ptr<MirtPushRegistrar> registrar;
        try {
            registrar = d.ref.read(mirtPushRegistrarHolderProvider)->registrar();
        } catch (...) {  // no holder: nothing to restore later
        }
        try {
            auto tokens = d.tokens();
            const auto token = co_await tokens->getToken();
            co_await requestPushUnregister(self, token);
        } catch (...) {  // the withdrawal is best effort; the deletion goes on
        }
        std::exception_ptr failure;
        try {
            auto repo = d.repository();
            co_await repo->deleteAccount();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (registrar) mirtSpawn(registrar->reRegister(), u"push re-register"_s);
            if (statusOf(failure) == 401) throw AccountDeleteSessionExpired();
            std::rethrow_exception(failure);
        }
        co_await step(clearSession(self, true), u"刪除帳號後清除登入狀態失敗"_s);
        co_await step(clearSecureStorage(self), u"刪除帳號後清除安全儲存失敗"_s);
        co_await step(clearPreferences(self), u"刪除帳號後清除偏好設定失敗"_s);
        d.sessionEnded = false;
        setSession(self, AuthState::unauthenticated());
        if (userId) co_await step(clearUserData(self, *userId), u"刪除帳號後清除聊天快取失敗"_s);
    }

    // Runs one clean-up step; its failure is reported and the clean-up goes on.
    static QCoro::Task<void> step(QCoro::Task<void> task, QString reason) {
        std::exception_ptr failure;
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_await ErrorReporter::nonFatal(failure, {}, reason);
    }

    static QCoro::Task<void> clearSecureStorage(Self self) {
        auto tokens = self->_d->tokens();
        co_await tokens->clearAll();
    }

    static QCoro::Task<void> clearPreferences(Self self) {
        auto store = self->_d->ref.read(preferencesStoreProvider);
        co_await store->clear();
        const Ref& ref = self->_d->ref;
        ref.invalidate(isDarkModeProvider);
        ref.invalidate(pushEnabledProvider);
        ref.invalidate(pushCallsEnabledProvider);
    }

    static QCoro::Task<void> clearUserData(Self self, qint64 userId) {
        auto cleaner = self->_d->ref.read(mirtUserDataCleanerProvider);
        co_await cleaner(userId);
    }
};

std::shared_ptr<AuthNotifier> AuthNotifier::create(Ref ref) {
    auto notifier = std::make_shared<AuthNotifier>(std::move(ref));
    mirtSpawn(Private::runBuild(notifier), u"authProvider build"_s);  // its failure is the state's
    return notifier;
}

AuthNotifier::AuthNotifier(Ref ref)
    : StateNotifier(AsyncValue<AuthState>::loading()),
      _d(std::make_unique<Private>(std::move(ref))) {}

AuthNotifier::~AuthNotifier() = default;

std::optional<AuthState> AuthNotifier::session() const { return state().valueOrNull(); }

QCoro::Task<void> AuthNotifier::signInWithToken(QString token) {
    return Private::signInWithToken(shared_from_this(), std::move(token));
}

QCoro::Task<void> AuthNotifier::signInWithPassword(QString email, QString password) {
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
    auto self = shared_from_this();
    auto build = Private::runBuild(self);
    const auto outcome = co_await std::move(build);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

QCoro::Task<std::optional<MirtUserView>> AuthNotifier::refreshMe() {
    return Private::refreshMe(shared_from_this());
}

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

const NotifierProvider<AuthNotifier> authProvider(
    u"authProvider"_s, [](Ref ref) { return AuthNotifier::create(std::move(ref)); });

namespace {

// Reaches the session of the container at the moment of each call.
class AuthSessionEvents final : public ApiSessionEvents {
public:
    explicit AuthSessionEvents(ProviderContainer& container) : _container(container) {}

    QCoro::Task<void> handleSessionExpired(std::optional<QString> requestAuthorization) override {
        auto notifier = _container.notifier(authProvider);
        co_await notifier->handleSessionExpired(false, std::move(requestAuthorization));
    }
    QCoro::Task<void> handleMirtForbidden() override {
        auto notifier = _container.notifier(authProvider);
        co_await notifier->handleMirtForbidden();
    }

private:
    ProviderContainer& _container;
};

}  // namespace

ProviderOverride mirtAuthSessionEventsOverride() {
    return apiSessionEventsProvider.overrideWith([](Ref ref) -> std::shared_ptr<ApiSessionEvents> {
        return std::make_shared<AuthSessionEvents>(ref.container());
    });
}
