#pragma once

#include "core/widgets/placeholder_page.h"

// The settings page, given the bug-report service's API key. Stands in until its subsystem builds
// the page.
class SettingsScreen : public MirtPlaceholderPage {
public:
    explicit SettingsScreen(QString bugReportApiKey, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("SettingsScreen"), parent)
        , _bugReportApiKey(std::move(bugReportApiKey)) {}
    const QString& bugReportApiKey() const { return _bugReportApiKey; }

private:
    QString _bugReportApiKey;
};
