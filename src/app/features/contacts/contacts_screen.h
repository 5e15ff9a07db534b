#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

// The contacts page, opening the named tab when given. Stands in until its subsystem builds the
// page.
class ContactsScreen : public MirtPlaceholderPage {
public:
    explicit ContactsScreen(std::optional<QString> tab, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("ContactsScreen"), parent), _tab(std::move(tab)) {
        setDetail(QStringLiteral("tab=") + _tab.value_or(QStringLiteral("-")));
    }
    const std::optional<QString>& tab() const { return _tab; }

private:
    std::optional<QString> _tab;
};
