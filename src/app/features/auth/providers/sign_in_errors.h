#pragma once

#include "foundation/errors/mirt_error.h"

// A sign-in failed; message() is shown to the user as it is.
class SignInFailure : public MirtError {
public:
    using MirtError::MirtError;
};

// The user closed an identity provider's dialog: nothing to show.
class SignInCanceled : public MirtError {
public:
    SignInCanceled() : MirtError(QStringLiteral("sign-in canceled")) {}
};
