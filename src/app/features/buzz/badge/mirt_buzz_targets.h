#pragma once

#include "features/chat/models/mirt_buzz.h"

#include <QtCore/QDateTime>

#include <functional>
#include <optional>

class QWidget;

// "HH:mm" on now's local day, else "M/d HH:mm"; empty for a missing or unreadable time.
QString mirtBuzzTimeText(const std::optional<QString>& text, const QDateTime& now);

// The sheet of who has answered a buzz, built from the buzz as it was when tapped.
void showMirtBuzzTargets(QWidget* context, const MirtBuzzView& buzz, const std::function<QDateTime()>& now);
