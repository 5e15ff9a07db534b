#pragma once

#include "core/widgets/placeholder_page.h"

// One meeting's page, for its lower-cased code. Stands in until its subsystem builds the page.
class MeetingScreen : public MirtPlaceholderPage {
public:
    explicit MeetingScreen(QString code, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MeetingScreen"), parent), _code(std::move(code)) {
        setDetail(QStringLiteral("code=") + _code);
    }
    const QString& code() const { return _code; }

private:
    QString _code;
};
