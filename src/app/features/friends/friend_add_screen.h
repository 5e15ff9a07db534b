#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

// The add-friend page, looking up the given friend code (empty when none). Stands in until its
// subsystem builds the page.
class FriendAddScreen : public MirtPlaceholderPage {
public:
    explicit FriendAddScreen(std::optional<QString> code, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("FriendAddScreen"), parent), _code(std::move(code)) {
        setDetail(QStringLiteral("code=") + _code.value_or(QStringLiteral("-")));
    }
    const std::optional<QString>& code() const { return _code; }

private:
    std::optional<QString> _code;
};
