#pragma once

#include "features/chat/logic/chat_status.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

// The one-line presence label, its colour and the coloured dot every people list shows.

// The map's status for the user, else the user record's own.
MirtUserStatus mirtStatusOf(const MirtUserView& user, const MirtUserStatuses& statuses);
QString mirtPresenceLabel(MirtPresence presence);
// The status text (after the state's label for work, field and leave), else the presence label.
QString mirtStatusLine(const MirtUserStatus& status);
// The presence's colour; offline takes the theme's outline colour. None without a presence.
std::optional<QColor> mirtPresenceColor(const QWidget* context, std::optional<MirtPresence> presence);

// A filled circle in the presence colour with a 2 px ring in the surface colour.
class MirtPresenceDot : public QWidget {
    Q_OBJECT
public:
    MirtPresenceDot(MirtPresence presence, int size, QWidget* parent = nullptr);

    MirtPresence presence() const { return _presence; }
    void setPresence(MirtPresence presence);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MirtPresence _presence;
    int _size;
};
