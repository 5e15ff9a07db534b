#pragma once

#include "core/widgets/placeholder_page.h"

// A meeting's minutes. Stands in until its subsystem builds the page.
class MeetingMinutesScreen : public MirtPlaceholderPage {
public:
    explicit MeetingMinutesScreen(QString code, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MeetingMinutesScreen"), parent)
        , _code(std::move(code)) {
        setDetail(QStringLiteral("code=") + _code);
    }
    const QString& code() const { return _code; }

private:
    QString _code;
};
