/*
 * Turns the login session and one build setting into a single flag. A session with no value, a
 * guest or a member who isn't staff counts as hidden, so stickers stay off until a staff login is
 * known.
 */
#include "features/stickers/visibility/mirt_hide_stickers.h"

#include "core/config/app_config.h"
#include "features/auth/providers/auth_provider.h"

using namespace Qt::StringLiterals;

const Provider<QString> mirtStickerHiddenAccountProvider(u"mirtStickerHiddenAccountProvider"_s, [](Ref) {
    return AppConfig::stickerHiddenAccountEmail().trimmed().toLower();
});

bool mirtStickersHiddenFor(const AsyncValue<AuthState>& session, const QString& hiddenAccount) {
    const auto state = session.valueOrNull();
    if (!state || !state->isAuthenticated() || !state->me()) return true;
    const auto& me = *state->me();
    if (me.access != MirtAccess::staff) return true;
    const QString email = me.user.email.trimmed().toLower();
    // Without the empty check, an unset account would match a staff member whose e-mail is blank.
    return !hiddenAccount.isEmpty() && email == hiddenAccount;
}

const Provider<bool> mirtHideStickersProvider(u"mirtHideStickersProvider"_s, [](Ref ref) {
    const QString hidden = ref.watch(mirtStickerHiddenAccountProvider);
    return ref.watch(authProvider, [hidden](const AsyncValue<AuthState>& session) {
        return mirtStickersHiddenFor(session, hidden);
    });
});
