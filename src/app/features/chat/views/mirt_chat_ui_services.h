#pragma once

#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/models/chat_message.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>

// The services the composer and the message views reach the platform through, replaceable in
// the container, and the helpers that turn files and bytes into local attachments.

inline constexpr qint64 kMirtClipboardImageMaxBytes = 10LL * 1024 * 1024;

// A cache key shared by links that differ only in scheme or in query parameters other than "v".
QString mirtStickerCacheKey(const QString& url);

// The type by the name, else by the leading bytes and the extension; "application/octet-stream"
// when nothing tells.
QString mirtMimeOf(const QString& name, const QByteArray& header);

// An attachment for a file: named by the last component of the path unless given.
QCoro::Task<ChatLocalAttachment> mirtAttachmentFromPath(QString path, std::optional<QString> name = {},
                                                        std::optional<qint64> durationMs = {});
// The bytes written to a new file of the temporary directory ("mirt_" + microseconds + the
// name's lower-case extension when it is a plain one), created exclusively.
QCoro::Task<ChatLocalAttachment> mirtAttachmentFromBytes(QByteArray bytes, QString name);
// The same in the given folder (tests).
ChatLocalAttachment mirtWriteAttachmentBytes(const QByteArray& bytes, const QString& name,
                                             const QString& folder);
// Writes the bytes and awaits send with them; the file is deleted when send fails.
using MirtAttachmentSender = std::function<QCoro::Task<void>(ChatLocalAttachment)>;
QCoro::Task<void> mirtSendBytesAsAttachment(QByteArray bytes, QString name, MirtAttachmentSender send);

// A pasted image within 10 MiB: as it is when already small enough and not BMP, else re-encoded
// as PNG at full size (BMP only), then at 2560, 1920 and 1280 pixels on the longer side. The
// work runs off the UI thread.
QCoro::Task<QByteArray> mirtFitClipboardImage(QByteArray bytes);
QByteArray mirtFitClipboardImageNow(const QByteArray& bytes);
// "貼上的圖片." + the extension the leading bytes tell (png when unknown).
QString mirtClipboardImageName(const QByteArray& bytes);

// The temporary files made from pasted images, so that only those are ever deleted.
class MirtClipboardTempFiles {
public:
    void track(const QString& path);
    bool take(const QString& path);
    const QStringList& paths() const { return _paths; }

private:
    QStringList _paths;
};

class MirtAttachmentSource {
public:
    virtual ~MirtAttachmentSource() = default;
    virtual QCoro::Task<QList<ChatLocalAttachment>> pickImages() = 0;
    virtual QCoro::Task<std::optional<ChatLocalAttachment>> takePhoto() = 0;
    virtual QCoro::Task<QList<ChatLocalAttachment>> pickFiles() = 0;
    virtual QCoro::Task<std::optional<ChatLocalAttachment>> clipboardImage() = 0;
    virtual QCoro::Task<void> discardClipboardImage(ChatLocalAttachment attachment) = 0;
};

// Over the platform adapters: the file dialog for pictures and files, no camera on the desktop,
// the clipboard's image. The pasted pictures' files go with the source.
std::shared_ptr<MirtAttachmentSource> mirtPlatformAttachmentSource(
    std::shared_ptr<MirtPlatformAdapters> platform, QString tempFolder = {});

// One recording: AAC in .m4a when the platform can encode it, else 16 kHz WAV.
class MirtVoiceRecorder {
public:
    virtual ~MirtVoiceRecorder() = default;
    virtual QCoro::Task<bool> start() = 0;
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    virtual QCoro::Task<void> cancel() = 0;
    virtual QCoro::Task<bool> hasPermission(bool request = false) = 0;
};

std::unique_ptr<MirtVoiceRecorder> mirtPlatformVoiceRecorder(std::unique_ptr<MirtAudioRecorder> recorder,
                                                             QString tempFolder = {});

// A picture with, for an animation, its encoded bytes (the image is then its first frame).
struct MirtFactoryPicture {
    QImage image;
    QByteArray animated;  // empty for a still picture
};

// Pictures by address under a cache key.
class MirtImageFactory {
public:
    virtual ~MirtImageFactory() = default;
    // Throws when the picture cannot be had.
    virtual QCoro::Task<QImage> load(QUrl url, QString cacheKey) = 0;
    // The picture at hand without waiting, if any.
    virtual std::optional<QImage> cached(const QUrl& url, const QString& cacheKey) const = 0;
    // As load and cached, keeping an animation's frames; a factory without frames gives stills.
    virtual QCoro::Task<MirtFactoryPicture> loadPicture(QUrl url, QString cacheKey);
    virtual std::optional<MirtFactoryPicture> cachedPicture(const QUrl& url, const QString& cacheKey) const;
};

using MirtUrlOpenerFn = std::function<QCoro::Task<bool>(QUrl)>;
using MirtVoiceRecorderFactory = std::function<std::unique_ptr<MirtVoiceRecorder>()>;

extern const Provider<MirtUrlOpenerFn> mirtUrlOpenerProvider;
extern const Provider<std::shared_ptr<MirtImageFactory>> mirtImageProviderFactory;
extern const Provider<std::shared_ptr<MirtAttachmentSource>> mirtAttachmentSourceProvider;
extern const Provider<MirtVoiceRecorderFactory> mirtVoiceRecorderFactory;
