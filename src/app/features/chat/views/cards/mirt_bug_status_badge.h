#pragma once

#include "core/config/theme/app_theme.h"
#include "features/chat/models/mirt_bug_report.h"

#include <QtWidgets/QLabel>

struct MirtBugStatusBadgeColors {
    QColor base;
    QColor background;
    QColor border;
    QColor text;
    bool operator==(const MirtBugStatusBadgeColors&) const = default;
};

// The tone's colour, tinted for the badge: a light fill and border, and a text that stays
// readable on the bubble in either theme.
MirtBugStatusBadgeColors mirtBugStatusBadgeColors(MirtBugStatusTone tone, const AppThemeData& theme);

// The bug card's status tag ("bugReportStatus"): "已撤回" once withdrawn, else the status label.
class MirtBugStatusBadge final : public QLabel {
    Q_OBJECT
public:
    MirtBugStatusBadge(const MirtBugReportCard& card, const AppThemeData& theme, QWidget* parent = nullptr);

    MirtBugStatusTone tone() const { return _tone; }

private:
    MirtBugStatusTone _tone;
};
