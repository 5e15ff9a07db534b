#pragma once

#include "features/meeting/minutes/mirt_meet_minutes_controller.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
class MirtFilePicker;
class QWidget;

// Hands a local file to the user. On the desktop: the save dialog with the safe form of name,
// written where the user picks (a cancel counts as handed over). Elsewhere the system share sheet
// would take it; this build has none, so it answers false. Any failure is reported
// ("分享或另存檔案失敗") and answers false.
QCoro::Task<bool> mirtDeliverFile(std::shared_ptr<MirtFilePicker> picker, bool desktop, QString name,
                                  std::optional<QRect> origin, QString path, std::optional<QString> mimeType);

using MirtDeliverFileFn = std::function<QCoro::Task<bool>(bool desktop, QString name, std::optional<QRect> origin,
                                                          QString path, std::optional<QString> mimeType)>;

// Each export: a new folder tempRoot/mirt-minutes/<µs since the epoch>, the bytes written there
// under the safe form of the name, then delivered; the folder is deleted 120 s after the delivery
// ends, delivered or not. The file never lands outside that folder.
MirtMinutesExporter mirtMinutesFileExporter(bool desktop, QString tempRoot, MirtClock& clock, MirtDeliverFileFn deliver);

// A laid-out widget's rectangle in global screen coordinates; none without a size.
std::optional<QRect> mirtWidgetRect(const QWidget* widget);

// The clock of the exports' clean-up (tests hand in a fake).
extern const Provider<MirtClock*> mirtMinutesClockProvider;
