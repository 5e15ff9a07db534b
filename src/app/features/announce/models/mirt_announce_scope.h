#pragma once

#include <QtCore/QString>

#include <optional>

// Scopes of the announcement list, in order.
enum class MirtAnnounceScope { mine, review };

// "mine", "review".
QString mirtAnnounceScopeKey(MirtAnnounceScope scope);
// The scope whose key equals the text.
std::optional<MirtAnnounceScope> mirtAnnounceScopeTryParse(const QString& text);
