#pragma once

#include "core/widgets/placeholder_page.h"

// A meet room's booking schedule; create opens a new booking at once. Stands in until its subsystem
// builds the page.
class MeetRoomBookingsScreen : public MirtPlaceholderPage {
public:
    MeetRoomBookingsScreen(QString code, QString name, bool create, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MeetRoomBookingsScreen"), parent)
        , _code(std::move(code))
        , _name(std::move(name))
        , _create(create) {
        setDetail(QStringLiteral("code=") + _code + QStringLiteral(" ") + QStringLiteral("name=") +
                  _name + QStringLiteral(" ") + QStringLiteral("create=") +
                  (_create ? QStringLiteral("1") : QStringLiteral("0")));
    }
    const QString& code() const { return _code; }
    const QString& name() const { return _name; }
    bool create() const { return _create; }

private:
    QString _code;
    QString _name;
    bool _create;
};
