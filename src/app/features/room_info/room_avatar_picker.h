#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class MirtFilePicker;
class QWidget;

// A picture picked for a room: the whole file and its name (kept beside it, never sent).
struct RoomAvatarImage {
    QByteArray bytes;
    QString name;
};

// "圖片超過 5MB，請選擇較小的圖片".
QString roomAvatarTooLargeText();

// Picks a room picture. None when the user cancelled; a MirtUploadRejected carries a text meant
// for the user.
class RoomAvatarPicker {
public:
    virtual ~RoomAvatarPicker() = default;
    virtual QCoro::Task<std::optional<RoomAvatarImage>> pick(QWidget* parent) = 0;
};

// The desktop's: one file through the platform's dialog. A file longer than 5 MiB is refused
// from its length alone, so a huge file never enters memory; the read itself stops past the limit
// too, in case the file grew since.
class PlatformRoomAvatarPicker final : public RoomAvatarPicker {
public:
    // Reads at most limit bytes of the file; none when it cannot be read.
    using Reader = std::function<std::optional<QByteArray>(const QString& path, qint64 limit)>;

    explicit PlatformRoomAvatarPicker(std::shared_ptr<MirtFilePicker> files, Reader read = {});
    QCoro::Task<std::optional<RoomAvatarImage>> pick(QWidget* parent) override;

private:
    std::shared_ptr<MirtFilePicker> _files;
    Reader _read;
};

// The screen's picker; the platform's unless overridden.
extern const Provider<std::shared_ptr<RoomAvatarPicker>> roomAvatarPickerProvider;
