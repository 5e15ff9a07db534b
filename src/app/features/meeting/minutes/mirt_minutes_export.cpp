/*
 * Takes an export's bytes to a file the user keeps: they are written to a temporary folder of
 * their own, a delivery function is given the path, and the folder's removal is scheduled once
 * that function ends. The exporter knows only the delivery function's signature; the exporter
 * provider plugs in mirtDeliverFile, which reads the temporary file back and writes it where the
 * save dialog points. Failures before delivery leave the exporter as exceptions, whereas
 * mirtDeliverFile reports its own and answers false.
 */
#include "features/meeting/minutes/mirt_minutes_export.h"

#include "core/providers/app_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/errors/mirt_error.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMinutesKeepMs = 120'000;

// QSaveFile writes beside the target and replaces it only on commit, so a failed or short write
// leaves an existing file at path as it was.
void minutesWrite(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw MirtError(u"無法寫入檔案："_s + file.errorString());
    }
}

// Runs on after the export has returned, so folder is a copy; clock is a bare pointer and has to
// live until the wait is over.
QCoro::Task<void> minutesRemoveLater(MirtClock* clock, QString folder) {
    auto wait = clock->sleep(kMinutesKeepMs);
    co_await std::move(wait);
    mirtMeetRemoveTree(folder);
}

QCoro::Task<bool> minutesExport(bool desktop, QString tempRoot, MirtClock* clock, MirtDeliverFileFn deliver,
                                QString name, QByteArray bytes, std::optional<QRect> origin) {
    const QString base = QDir(tempRoot).filePath(u"mirt-minutes"_s);
    // Scaling to microseconds leaves 1000 numbers per millisecond: at 1700 ms the first export
    // takes 1700000, and a second one finds that folder and takes 1700001. Nothing is awaited
    // between this search and mkpath, so exports on one thread cannot pick the same number.
    qint64 stamp = clock->nowMs() * 1000;
    // Two exports in one millisecond get folders of their own.
    while (QFileInfo::exists(QDir(base).filePath(QString::number(stamp)))) ++stamp;
    const QString folder = QDir(base).filePath(QString::number(stamp));
    if (!QDir().mkpath(folder)) throw MirtError(u"無法建立暫存資料夾"_s);
    // Only the cleaned last part of the name ever reaches the path.
    const QString path = QDir(folder).filePath(mirtMeetSafeFsName(name));
    minutesWrite(path, bytes);
    // A failed delivery is held here rather than let through, so that the clean-up below is
    // scheduled on both outcomes before the error goes on to the caller.
    std::exception_ptr failure;
    bool delivered = false;
    try {
        auto task = deliver(desktop, name, origin, path, u"text/markdown"_s);
        delivered = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // Spawned, not awaited: the caller gets its answer at once while the file stays readable for
    // the waiting time.
    mirtSpawn(minutesRemoveLater(clock, folder), u"minutes: clean up"_s);
    if (failure) std::rethrow_exception(failure);
    co_return delivered;
}

QCoro::Task<bool> minutesSaveAs(std::shared_ptr<MirtFilePicker> picker, QString name, QString path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) throw MirtError(u"無法讀取檔案"_s);
    // Read in full before the dialog opens, so the save no longer needs the temporary file however
    // long the user takes.
    const QByteArray bytes = source.readAll();
    source.close();
    if (!picker) throw MirtError(u"no file picker"_s);
    QWidget* parent = QApplication::activeWindow();
    auto pick = picker->pickSaveFile(parent, MirtFilePickOptions{}, mirtMeetSafeFsName(name));
    const std::optional<QString> target = co_await std::move(pick);
    if (target) minutesWrite(*target, bytes);
    co_return true;  // saved or cancelled: the dialog has closed
}

}  // namespace

QCoro::Task<bool> mirtDeliverFile(std::shared_ptr<MirtFilePicker> picker, bool desktop, QString name,
                                  std::optional<QRect> origin, QString path, std::optional<QString> mimeType) {
    Q_UNUSED(origin);
    Q_UNUSED(mimeType);
    try {
        // No share sheet on this platform: only the desktop's save dialog delivers.
        if (!desktop) co_return false;
        auto task = minutesSaveAs(std::move(picker), std::move(name), std::move(path));
        // Awaited inside the try, so that errors raised while the dialog is open or during the
        // write reach the handler below.
        co_return co_await std::move(task);
    } catch (...) {
        mirtReportCaught(std::current_exception(), {}, u"分享或另存檔案失敗"_s);
        co_return false;
    }
}

MirtMinutesExporter mirtMinutesFileExporter(bool desktop, QString tempRoot, MirtClock& clock, MirtDeliverFileFn deliver) {
    // Only the address is kept: the clock must outlive the exporter and each clean-up still
    // waiting.
    MirtClock* c = &clock;
    return [desktop, tempRoot, c, deliver](QString name, QByteArray bytes, std::optional<QRect> origin) {
        // This lambda is no coroutine itself. It copies its captures into minutesExport's by-value
        // parameters, so a running export does not depend on the exporter object staying alive.
        return minutesExport(desktop, tempRoot, c, deliver, std::move(name), std::move(bytes), origin);
    };
}

std::optional<QRect> mirtWidgetRect(const QWidget* widget) {
    if (!widget || widget->width() <= 0 || widget->height() <= 0) return std::nullopt;
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

const Provider<MirtClock*> mirtMinutesClockProvider(u"mirtMinutesClockProvider"_s,
                                                    [](Ref) { return &MirtClock::system(); });

const Provider<MirtMinutesExporter> mirtMinutesExporterProvider(u"mirtMinutesExporterProvider"_s, [](Ref ref) {
    const bool desktop = ref.read(isDesktopProvider);
    std::shared_ptr<MirtFilePicker> picker = ref.read(mirtPlatformAdaptersProvider)->filePicker;
    // The capture shares ownership of the picker for as long as the function exists. The desktop
    // parameter hides the outer variable; its value is the one the exporter passes on.
    MirtDeliverFileFn deliver = [picker](bool desktop, QString name, std::optional<QRect> origin, QString path,
                                         std::optional<QString> mimeType) {
        return mirtDeliverFile(picker, desktop, std::move(name), origin, std::move(path), std::move(mimeType));
    };
    return mirtMinutesFileExporter(desktop, StandardAppPaths().privateTempDir(), *ref.read(mirtMinutesClockProvider),
                                   std::move(deliver));
});
