#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtDateTimePicker;
class QAbstractButton;
class QLabel;

// "請輸入群組名稱" for a blank name, "群組名稱不可超過 100 字" past 100 code points once trimmed.
std::optional<QString> validateGroupName(const QString& text);

// An archive time as the server takes it: UTC, milliseconds and a final "Z".
QString mirtArchiveAtWire(const QDateTime& time);

// Asks for an archive time after now: the date picker opens a day after now unless the current
// time lies ahead (dates from today to ten years on), then the time picker on that hour and
// minute. A time not after now is refused with a notice. None when cancelled or when the context
// went away. clock is the device's own, for the dates offered.
QCoro::Task<std::optional<QDateTime>> chooseMirtArchiveAt(QWidget* context, std::optional<QDateTime> current,
                                                          QDateTime now, std::shared_ptr<MirtDateTimePicker> picker,
                                                          MirtClock& clock);

struct TemporaryRoomCallbacks {
    std::function<void(bool)> onTemporaryChanged;
    std::function<void(bool)> onAutoArchiveChanged;
    std::function<void()> onPickArchiveAt;
};

// The temporary-room switches and the archive time. It keeps no state: the owner hands in the
// values with setValues after each callback.
class TemporaryRoomFields final : public QWidget {
    Q_OBJECT
public:
    TemporaryRoomFields(TemporaryRoomCallbacks callbacks, bool dense, QWidget* parent = nullptr);

    void setValues(bool temporary, std::optional<QDateTime> archiveAt);
    // While false every control is shown but does nothing.
    void setFieldsEnabled(bool enabled);

private:
    TemporaryRoomCallbacks _callbacks;
    bool _dense;
    bool _temporary = false;
    std::optional<QDateTime> _archiveAt;
    QAbstractButton* _temporarySwitch;
    QWidget* _autoRow;
    QAbstractButton* _autoSwitch;
    QWidget* _timeRow;
    QAbstractButton* _timeTile;
    QLabel* _timeText;
};
