/*
 * Runs each QR login through its states: pending, scanned, then approved or rejected, with expired
 * reachable from the two open states. create() hands the desktop an id and a secret; scan() binds
 * the login to an account, approve() decides it, and poll() reports the state and delivers the
 * session token. Expiry is worked out when a login is looked at, through find() or the automatic
 * steps, not by a timer of its own. With auto-approval on, clock timers take the place of the
 * scanning account.
 */
#include "devserver/auth/dev_qr_logins.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/http/dev_http.h"
#include "devserver/store/dev_store.h"

using namespace Qt::StringLiterals;

namespace {
// How long after its creation an auto-approved login is scanned, and then approved.
constexpr qint64 kAutoScanMs = 1000;
// Counted from the scan, because autoScan() starts this timer: approval comes about 1000 + 1500 =
// 2500 ms after creation.
constexpr qint64 kAutoApproveMs = 1500;
// Ended logins are remembered this long, so late polls still get a clear answer.
constexpr qint64 kKeepEndedMs = 10 * 60 * 1000;
// Ended logins count towards this limit too, until forgetOld() removes them.
constexpr int kMaxLogins = 10000;

}  // namespace

DevQrLogins::DevQrLogins(DevStore& store, DevSessions& sessions, MirtClock& clock, qint64 ttlMs)
    : _store(store), _sessions(sessions), _clock(clock), _ttlMs(ttlMs) {}

DevQrLogins::~DevQrLogins() = default;

QCborMap DevQrLogins::create(const QString& deviceName, const QString& platform, const QString& ip) {
    // Sweeping first keeps logins that are due to be forgotten from using up the limit tested
    // next.
    forgetOld();
    if (_logins.size() >= kMaxLogins) {
        throw DevHttpError(429, u"登入要求過多，請稍後再試"_s, u"mirt-qr-busy"_s);
    }
    auto login = std::make_shared<Login>();
    // The scanning side accepts only [A-Za-z0-9_-] as a login id: base64url fits.
    login->id = devRandomToken(18);
    // The plain secret leaves in the answer below and is not kept, so a desktop that loses it
    // cannot poll this login again.
    const QString secret = devRandomToken(32);
    login->secretHash = devSecretHash(secret);
    login->deviceName = deviceName;
    login->platform = platform;
    login->ip = ip;
    login->createdAt = _clock.nowMs();
    login->expiresAt = login->createdAt + _ttlMs;
    _logins.insert(login->id, login);

    if (_autoApprove) {
        // The timer captures the id, not the login: the entry may be gone when it fires, and a
        // shared pointer held by the login's own timer would keep the login alive.
        const QString id = login->id;
        login->autoStep = _clock.timer(kAutoScanMs, [this, id] { autoScan(id); });
    }

    return MirtQrCreateRes{login->id, secret, u"velkin://qr-login/"_s + login->id, login->expiresAt}
        .toJson();
}

// Brings the expiry up to date before handing the login out, so callers can trust its status. The
// reference holds while the entry stays in _logins.
DevQrLogins::Login& DevQrLogins::find(const QString& id) {
    const auto it = _logins.constFind(id);
    if (it == _logins.cend()) {
        throw DevHttpError(404, u"找不到這個登入要求"_s, u"mirt-qr-not-found"_s);
    }
    refreshExpiry(**it);
    return **it;
}

void DevQrLogins::refreshExpiry(Login& login) {
    const bool open = login.status == Status::pending || login.status == Status::scanned;
    // Expiry touches open logins alone. An approved login stays approved past expiresAt, so a
    // desktop that polls late can still collect its token until the login is forgotten.
    if (open && _clock.nowMs() >= login.expiresAt) {
        login.status = Status::expired;
        login.autoStep.cancel();
    }
}

void DevQrLogins::forgetOld() {
    const qint64 now = _clock.nowMs();
    for (auto it = _logins.begin(); it != _logins.end();) {
        // With a lifetime of 120,000 ms, a login created at 0 is erased by the first create() at
        // or after 720,000.
        it = (*it)->expiresAt + kKeepEndedMs <= now ? _logins.erase(it) : std::next(it);
    }
}

std::optional<MirtQrScannedBy> DevQrLogins::scannerView(const Login& login) {
    if (!login.scannerId) return std::nullopt;
    const auto user = _store.user(*login.scannerId);
    if (!user) return std::nullopt;
    return MirtQrScannedBy{user->name, user->avatar};
}

QCborMap DevQrLogins::poll(const QString& id, const QString& secret) {
    Login& login = find(id);
    if (secret.isEmpty() || !devSameBytes(devSecretHash(secret), login.secretHash)) {
        throw DevHttpError(403, u"QR 登入驗證失敗"_s, u"mirt-qr-secret"_s);
    }
    MirtQrPollRes out;
    out.status = login.status;
    out.expiresAt = login.expiresAt;
    out.scannedBy = scannerView(login);
    if (login.status == Status::approved && login.scannerId) {
        // The session is made when the desktop collects it, and handed out only once.
        auto account = _store.user(*login.scannerId);
        // If the account was deleted after approving, the answer still says approved but carries
        // neither token nor user.
        if (account && _store.isDeleted(account->id)) account.reset();
        if (account && !login.tokenDelivered) {
            // Set before the session is issued, so if issue() throws, a later poll does not get a
            // token either. Later polls still return the user.
            login.tokenDelivered = true;
            out.token = _sessions.issue(account->id);
        }
        if (account) {
            out.user = MirtQrUser{account->id, account->email, account->name, account->avatar,
                                  account->access};
        }
    }
    return out.toJson();
}

DevQrLogins::Login& DevQrLogins::findOpen(const QString& id) {
    Login& login = find(id);
    switch (login.status) {
        case Status::expired:
            throw DevHttpError(410, u"登入 QR 碼已過期"_s, u"mirt-qr-expired"_s);
        case Status::approved:
        case Status::rejected:
            throw DevHttpError(409, u"這個登入要求已處理過"_s, u"mirt-qr-conflict"_s);
        case Status::pending:
        case Status::scanned:
            break;
    }
    return login;
}

QCborMap DevQrLogins::scan(const QString& id, qint64 userId) {
    Login& login = findOpen(id);
    // The first scan fixes the account. The same account may scan again and gets the same answer;
    // another one gets 409.
    if (login.status == Status::pending) {
        login.status = Status::scanned;
        login.scannerId = userId;
    } else if (login.scannerId != userId) {
        throw DevHttpError(409, u"這個 QR 碼已被其他帳號掃描"_s, u"mirt-qr-conflict"_s);
    }
    return MirtQrScanRes{login.deviceName, login.platform, login.ip, login.createdAt}.toJson();
}

void DevQrLogins::approve(const QString& id, qint64 userId, bool approve) {
    Login& login = findOpen(id);
    // A login nobody has scanned has an empty scannerId, which differs from every userId, so
    // approving before scanning ends here as well.
    if (login.scannerId != userId) {
        throw DevHttpError(403, u"只有掃描這個 QR 碼的帳號可以核准登入"_s,
                           u"mirt-qr-not-scanner"_s);
    }
    login.autoStep.cancel();
    login.status = approve ? Status::approved : Status::rejected;
}

void DevQrLogins::autoScan(const QString& id) {
    const auto it = _logins.constFind(id);
    // The login may have been forgotten, or auto-approval switched off, while the timer ran.
    if (it == _logins.cend() || !_autoApprove) return;
    Login& login = **it;
    refreshExpiry(login);
    // If a real account scanned first, its scan stands and no automatic approval is scheduled.
    if (login.status != Status::pending) return;
    login.status = Status::scanned;
    login.scannerId = *_autoApprove;
    login.autoStep = _clock.timer(kAutoApproveMs, [this, id] { autoApprove(id); });
}

void DevQrLogins::autoApprove(const QString& id) {
    const auto it = _logins.constFind(id);
    if (it == _logins.cend()) return;
    Login& login = **it;
    refreshExpiry(login);
    // A decision or an expiry that came in between is left as it is.
    if (login.status != Status::scanned) return;
    login.status = Status::approved;
}
