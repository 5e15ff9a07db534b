#include "features/room_info/room_avatar_picker.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/logic/chat_errors.h"
#include "features/room_info/room_avatar_mime.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace {

std::optional<QByteArray> roomAvatarReadFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

}  // namespace

QString roomAvatarTooLargeText() { return u"圖片超過 5MB，請選擇較小的圖片"_s; }

PlatformRoomAvatarPicker::PlatformRoomAvatarPicker(std::shared_ptr<MirtFilePicker> files, Reader read)
    : _files(std::move(files)), _read(read ? std::move(read) : Reader(&roomAvatarReadFile)) {}

QCoro::Task<std::optional<RoomAvatarImage>> PlatformRoomAvatarPicker::pick(QWidget* parent) {
    if (!_files) co_return std::nullopt;
    // The picker lives as long as the container; the dialog's answer is read from copies.
    const auto files = _files;
    const Reader read = _read;
    MirtFilePickOptions options;
    options.title = u"選擇圖片檔"_s;
    // The content decides, not the name: the dialog offers pictures first and every file too.
    options.nameFilters = {u"圖片 (*.jpg *.jpeg *.png *.webp)"_s, u"所有檔案 (*)"_s};
    auto picking = files->pickFiles(parent, std::move(options), false);
    const QStringList paths = co_await std::move(picking);
    if (paths.isEmpty() || paths.first().isEmpty()) co_return std::nullopt;
    const QFileInfo info(paths.first());
    if (info.size() > kRoomAvatarMaxBytes) throw MirtUploadRejected(roomAvatarTooLargeText());
    // One byte past the limit tells a file that grew since it was measured.
    auto bytes = read(info.absoluteFilePath(), kRoomAvatarMaxBytes + 1);
    if (!bytes) throw MirtError(u"無法讀取檔案"_s);
    if (bytes->size() > kRoomAvatarMaxBytes) throw MirtUploadRejected(roomAvatarTooLargeText());
    co_return RoomAvatarImage{std::move(*bytes), info.fileName()};
}

const Provider<std::shared_ptr<RoomAvatarPicker>> roomAvatarPickerProvider(
    u"roomAvatarPickerProvider"_s, [](Ref ref) -> std::shared_ptr<RoomAvatarPicker> {
        const auto adapters = ref.read(mirtPlatformAdaptersProvider);
        return std::make_shared<PlatformRoomAvatarPicker>(adapters ? adapters->filePicker : nullptr);
    });
