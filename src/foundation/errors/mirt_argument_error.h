#pragma once

#include "foundation/errors/mirt_error.h"

// A value that a function or reader cannot take at all (as opposed to one of the wrong JSON
// type, MirtJsonError); its message is the whole text, without a record or field prefix.
class MirtArgumentError : public MirtError {
public:
    using MirtError::MirtError;
};
