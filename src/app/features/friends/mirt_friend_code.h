#pragma once

#include <QtCore/QString>

#include <optional>

// A friend code as typed or linked: every Unicode white space removed and upper-cased; none
// unless it is then exactly eight characters of "ABCDEFGHJKMNPQRSTUVWXYZ23456789".
std::optional<QString> mirtNormalizeFriendCode(const std::optional<QString>& text);
