#pragma once

#include "features/auth/models/mirt_profile.h"

#include <memory>

// The session as the rest of the app sees it: signed out, signed in with a profile, or signed in
// without product access. A handle to one shared value: two states are equal only when they are
// the same object, so a re-check can tell that the session changed while it ran, even to an
// equal profile. Signed out and forbidden are one shared constant each.
class AuthState {
public:
    enum class Kind { authenticated, unauthenticated, forbidden };

    static AuthState authenticated(MirtMeRes me) {
        return AuthState(std::make_shared<const Data>(Data{Kind::authenticated, std::move(me)}));
    }
    static AuthState unauthenticated() {
        static const AuthState value(
            std::make_shared<const Data>(Data{Kind::unauthenticated, std::nullopt}));
        return value;
    }
    static AuthState forbidden() {
        static const AuthState value(
            std::make_shared<const Data>(Data{Kind::forbidden, std::nullopt}));
        return value;
    }

    Kind kind() const { return _data->kind; }
    bool isAuthenticated() const { return _data->kind == Kind::authenticated; }
    bool isUnauthenticated() const { return _data->kind == Kind::unauthenticated; }
    bool isForbidden() const { return _data->kind == Kind::forbidden; }
    // The profile of an authenticated state; null otherwise.
    const MirtMeRes* me() const { return _data->me ? &*_data->me : nullptr; }

    bool operator==(const AuthState& other) const { return _data == other._data; }

private:
    struct Data {
        Kind kind;
        std::optional<MirtMeRes> me;
    };
    explicit AuthState(std::shared_ptr<const Data> data) : _data(std::move(data)) {}

    std::shared_ptr<const Data> _data;
};
