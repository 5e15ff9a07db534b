/*
 * Turns files, raw bytes and clipboard pictures into local attachments, and adapts the platform's
 * file dialog, clipboard, recorder and URL opener to the interfaces the chat views use. A pasted
 * picture is encoded as PNG, shrunk if it is too large, written to a new temporary file and
 * remembered by path, so that discarding it deletes that file and no other. Voice recording and
 * picture loading sit behind similar adapters, the latter with a bounded cache by key in front of
 * the loader. The providers at the end hand these out and build them from the platform adapters
 * where they need them.
 */
#include "features/chat/views/mirt_chat_ui_services.h"

#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/chat/logic/chat_model_utils.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/console/console.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrlQuery>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

using namespace Qt::StringLiterals;

// Host, explicit port, path and "v" make the key. Host h with port 8443, path /a.png and query
// v=3&sig=x gives "h:8443/a.png?v=3", whatever the scheme or sig.
QString mirtStickerCacheKey(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // Text that does not parse strictly or has no host is its own key, so such inputs do not all
    // fall together under one empty key.
    if (!parsed.isValid() || parsed.host().isEmpty()) return url;
    QString key = parsed.host(QUrl::FullyEncoded);
    // port() is -1 when the link names none, so a default port written out gives another key than
    // the same link without it.
    if (parsed.port() >= 0) key += u':' + QString::number(parsed.port());
    key += parsed.path(QUrl::FullyEncoded);
    const QUrlQuery query(parsed);
    if (query.hasQueryItem(u"v"_s)) key += u"?v="_s + query.queryItemValue(u"v"_s, QUrl::FullyEncoded);
    return key;
}

namespace {

// Two bytes decide, which is enough to send the data through re-encoding even when it is small.
bool servicesIsBmp(const QByteArray& bytes) { return bytes.size() >= 2 && bytes.startsWith("BM"); }

// The type the leading bytes tell, for the picture kinds a clipboard holds.
QString servicesSniffImage(const QByteArray& head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return u"png"_s;
    if (head.startsWith("\xff\xd8\xff")) return u"jpg"_s;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return u"gif"_s;
    // In a RIFF file bytes 4 to 7 hold the length, so the format name is read at offset 8 and 12
    // bytes are needed.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return u"webp"_s;
    // HEIF files start with a box: four bytes of length, "ftyp", then the major brand at offset 8.
    // Only that brand is looked at, not the compatible ones after it.
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx") return u"heic"_s;
        if (brand == "mif1" || brand == "msf1" || brand == "heif") return u"heif"_s;
    }
    // BMP also ends here without a type; callers that care test for it themselves or ask the MIME
    // database.
    return {};
}

// A plain extension (letters and digits, at most 10) in lower case with its dot, else nothing:
// a name from outside never puts a separator or a dot-dot into the file's name.
QString servicesSafeExtension(const QString& name) {
    // The last dot counts: "a.tar.GZ" gives ".gz", while "photo." and "a.b/c" give nothing because
    // the rest is empty or holds a separator.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return {};
    const QString ext = name.mid(dot + 1).toLower();
    static const QRegularExpression plain(u"^[a-z0-9]{1,10}$"_s);
    return plain.match(ext).hasMatch() ? u"."_s + ext : QString();
}

QString servicesTempFolder(const QString& folder) {
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) : folder;
}

}  // namespace

// Goes from the cheapest evidence to the weakest: the name, the known picture signatures, the MIME
// database on the bytes, then its extension table. The first answer wins, so bytes never overrule
// a name that already told a type.
QString mirtMimeOf(const QString& name, const QByteArray& header) {
    const QString byName = guessMimeFromName(name);
    if (byName != u"application/octet-stream") return byName;
    const QString sniffed = servicesSniffImage(header);
    // The signature check answers with file extensions, and "jpg" is the one whose MIME subtype is
    // spelled differently.
    if (sniffed == u"jpg") return u"image/jpeg"_s;
    if (sniffed == u"heic" || sniffed == u"heif") return u"image/"_s + sniffed;
    if (!sniffed.isEmpty()) return u"image/"_s + sniffed;
    QMimeDatabase db;
    const QMimeType type = db.mimeTypeForData(header);
    // A "text/plain" verdict on a few leading bytes says little, so the extension gets its turn
    // before the generic type is returned.
    if (type.isValid() && !type.isDefault() && type.name() != u"text/plain") return type.name();
    // MatchExtension looks at the name alone, so no file of that name has to exist.
    const QMimeType byExt = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (byExt.isValid() && !byExt.isDefault()) return byExt.name();
    return u"application/octet-stream"_s;
}

// The file is used where it lies: nothing is copied, and the attachment points at the given path.
// A given name changes only the name shown and the type guessed from it.
QCoro::Task<ChatLocalAttachment> mirtAttachmentFromPath(QString path, std::optional<QString> name,
                                                        std::optional<qint64> durationMs) {
    ChatLocalAttachment out;
    out.path = path;
    out.name = name.value_or(QFileInfo(path).fileName());
    out.size = QFileInfo(path).size();
    out.durationMs = durationMs;
    out.mime = guessMimeFromName(out.name);
    // Opened even when the name tells the type: a file that cannot be read fails here, not
    // later in the upload.
    if (!QFileInfo(path).isFile()) throw MirtError(u"無法讀取檔案：找不到檔案"_s);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw MirtError(u"無法讀取檔案："_s + file.errorString());
    // 16 bytes cover the signature checks, the longest of which needs 12.
    if (out.mime == u"application/octet-stream") out.mime = mirtMimeOf(out.name, file.read(16));
    file.close();
    co_return out;
}

ChatLocalAttachment mirtWriteAttachmentBytes(const QByteArray& bytes, const QString& name,
                                             const QString& folder) {
    const QDir dir(servicesTempFolder(folder));
    const QString ext = servicesSafeExtension(name);
    // Milliseconds times 1000 leave the last three digits at zero, and the loop counts up in them:
    // if ...123000 is taken, ...123001 is tried next.
    qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    QFile file;
    // Created exclusively: a file already there is never overwritten, the next free stamp is used.
    for (int attempt = 0;; ++attempt, ++micros) {
        file.setFileName(dir.filePath(u"mirt_"_s + QString::number(micros) + ext));
        // NewOnly makes the open fail when the file exists, so checking and creating are one step
        // and two writers cannot end up with the same file.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The shared temporary folder: pasted pictures and screenshots are for this user only.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            break;
        }
        // A missing folder fails at once, since no other stamp would help. Any other open error is
        // retried under the next stamp, up to 1001 tries in all.
        if (attempt >= 1000 || !dir.exists()) throw MirtError(u"無法建立暫存檔："_s + file.errorString());
    }
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // The reason is copied first because closing and removing the file reset the error text.
        // The partly written file is then deleted before the throw.
        const QString reason = file.errorString();
        file.close();
        file.remove();
        throw MirtError(u"無法寫入暫存檔："_s + reason);
    }
    file.close();
    ChatLocalAttachment out;
    out.path = file.fileName();
    // The attachment keeps the caller's name; only the file on disk carries the stamped one.
    out.name = name;
    out.size = bytes.size();
    out.mime = mirtMimeOf(name, bytes.left(16));
    return out;
}

// Nothing in here suspends: the file is written on the calling thread. The empty folder selects
// the system's temporary directory.
QCoro::Task<ChatLocalAttachment> mirtAttachmentFromBytes(QByteArray bytes, QString name) {
    co_return mirtWriteAttachmentBytes(bytes, name, {});
}

// A failed write throws before send is called. After a successful send the file stays on disk.
QCoro::Task<void> mirtSendBytesAsAttachment(QByteArray bytes, QString name, MirtAttachmentSender send) {
    const ChatLocalAttachment attachment = mirtWriteAttachmentBytes(bytes, name, {});
    std::exception_ptr failure;
    try {
        // The call is inside the try as well as the await, so a sender that throws before
        // returning its task is cleaned up after too.
        auto sending = send(attachment);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Deleted before the rethrow, so the caller sees the original exception with no file left
        // behind.
        QFile::remove(attachment.path);
        std::rethrow_exception(failure);
    }
}

namespace {

// One step of the ladder: the first frame, decoded straight at the target's size, as PNG.
// Empty when encoding gave nothing; throws with the reason when decoding or encoding failed.
QByteArray servicesFitStep(const QByteArray& bytes, std::optional<int> edge, QSize* sourceSize) {
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    // Applies the orientation stored in the picture. Size and scaled size refer to the picture
    // before turning, which leaves the limit on the longer side valid either way.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) *sourceSize = size;
    // A format that does not tell its size beforehand is decoded at full size, whatever the edge.
    if (edge && size.isValid()) {
        const int longest = std::max(size.width(), size.height());
        // Only ever shrinks: 800x600 with an edge of 2560 stays as it is.
        if (*edge < longest) {
            // The longer side becomes the edge and the other follows: 4000x3000 at 2560 gives
            // 2560x1920. The product is taken in 64 bits against overflow, and max keeps a very
            // thin picture at least one pixel wide or high.
            reader.setScaledSize(size.width() >= size.height()
                                     ? QSize(*edge, std::max(1, int(qint64(size.height()) * *edge / size.width())))
                                     : QSize(std::max(1, int(qint64(size.width()) * *edge / size.height())), *edge));
        }
    }
    const QImage image = reader.read();
    if (image.isNull()) throw MirtError(reader.errorString());
    // The caller compares later steps with the source size, so it is filled from the decoded
    // picture when the header gave none.
    if (!size.isValid()) *sourceSize = image.size();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) throw MirtError(writer.errorString());
    return out;
}

}  // namespace

// Tries one size after another until a PNG fits the limit. The result may still exceed it when no
// step fits, so a caller cannot take the limit as guaranteed.
QByteArray mirtFitClipboardImageNow(const QByteArray& bytes) {
    const bool bmp = servicesIsBmp(bytes);
    if (bytes.size() <= kMirtClipboardImageMaxBytes && !bmp) return bytes;
    QList<std::optional<int>> ladder;
    // No edge means full size. Only BMP starts there, because changing the format alone may shrink
    // it enough.
    if (bmp) ladder.append(std::nullopt);
    ladder.append({2560, 1920, 1280});
    std::optional<QByteArray> latest;
    QSize source;
    for (const auto& edge : ladder) {
        // Skips an edge that would not shrink the picture once a PNG of it exists. A 2000x1500 BMP
        // too large at full size skips 2560 and goes on to 1920.
        if (latest && source.isValid() && edge && *edge >= std::max(source.width(), source.height())) {
            continue;
        }
        try {
            const QByteArray png = servicesFitStep(bytes, edge, &source);
            if (png.isEmpty()) break;
            if (png.size() <= kMirtClipboardImageMaxBytes) return png;
            // Each oversized result replaces the one before, so the last one made is what remains.
            latest = png;
        } catch (const MirtError& e) {
            // A failed step is logged and the next one still runs, since a smaller size may
            // succeed.
            mirtPrint(u"[clipboard] 剪貼簿圖片轉檔失敗（最長邊 "_s +
                      (edge ? QString::number(*edge) : u"null"_s) + u"）："_s + e.message());
        }
    }
    // The last PNG made, or the untouched input when no step produced one.
    return latest.value_or(bytes);
}

// Answers the common case directly, without a trip to the thread pool.
QCoro::Task<QByteArray> mirtFitClipboardImage(QByteArray bytes) {
    if (bytes.size() <= kMirtClipboardImageMaxBytes && !servicesIsBmp(bytes)) co_return bytes;
    // The worker holds its own copy of the byte array, and awaiting the future leaves the calling
    // thread free meanwhile.
    auto future = QtConcurrent::run([bytes] { return mirtFitClipboardImageNow(bytes); });
    co_return co_await future;
}

QString mirtClipboardImageName(const QByteArray& bytes) {
    // Tested first because the signature check does not know BMP and the name would end in png.
    if (servicesIsBmp(bytes)) return u"貼上的圖片.bmp"_s;
    const QString ext = servicesSniffImage(bytes.left(16));
    return u"貼上的圖片."_s + (ext.isEmpty() ? u"png"_s : ext);
}

// A path is kept once, so a single take is enough to forget it.
void MirtClipboardTempFiles::track(const QString& path) {
    if (!_paths.contains(path)) _paths.append(path);
}

// True only for a tracked path, and only the first time; that answer is the permission to delete
// the file.
bool MirtClipboardTempFiles::take(const QString& path) { return _paths.removeOne(path); }

namespace {

// Picked files stay where they are and are not tracked; only pictures from the clipboard become
// files of this source.
class PlatformAttachmentSource final : public MirtAttachmentSource {
public:
    PlatformAttachmentSource(std::shared_ptr<MirtPlatformAdapters> platform, QString tempFolder)
        : _platform(std::move(platform)), _tempFolder(std::move(tempFolder)) {}
    // A pasted picture that was sent belongs to the outbox, which may still need it after a
    // restart: the send queue deletes it once delivered or discarded, so the source leaves it.

    QCoro::Task<QList<ChatLocalAttachment>> pickImages() override {
        MirtFilePickOptions options;
        options.nameFilters = {u"圖片與影片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic *.mp4 *.mov *.webm *.mkv)"_s};
        co_return co_await attachmentsOf(options);
    }
    QCoro::Task<std::optional<ChatLocalAttachment>> takePhoto() override {
        // No camera capture on the desktop.
        co_return std::nullopt;
    }
    QCoro::Task<QList<ChatLocalAttachment>> pickFiles() override {
        co_return co_await attachmentsOf(MirtFilePickOptions{});
    }
    QCoro::Task<std::optional<ChatLocalAttachment>> clipboardImage() override {
        const QImage image = _platform->clipboard->image();
        if (image.isNull()) co_return std::nullopt;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The clipboard's picture becomes PNG here, so the fitting that follows changes it only
        // when it is over the limit.
        if (!image.save(&buffer, "png") || bytes.isEmpty()) co_return std::nullopt;
        const QByteArray fitted = co_await mirtFitClipboardImage(bytes);
        const auto attachment =
            mirtWriteAttachmentBytes(fitted, mirtClipboardImageName(fitted), _tempFolder);
        // Tracked only after the write succeeded; a failed write throws to the caller instead of
        // giving nothing.
        _files.track(attachment.path);
        co_return attachment;
    }
    QCoro::Task<void> discardClipboardImage(ChatLocalAttachment attachment) override {
        // An attachment from the file dialog is not in the list, so discarding it by mistake
        // leaves the user's file alone.
        if (_files.take(attachment.path)) QFile::remove(attachment.path);
        co_return;
    }

private:
    QCoro::Task<QList<ChatLocalAttachment>> attachmentsOf(MirtFilePickOptions options) {
        auto picking = _platform->filePicker->pickFiles(nullptr, std::move(options), true);
        const QStringList paths = co_await picking;
        QList<ChatLocalAttachment> out;
        for (const QString& path : paths) {
            // Files are opened one after another, in the order picked. One that cannot be read
            // ends the whole pick with its exception.
            auto making = mirtAttachmentFromPath(path);
            out.append(co_await making);
        }
        co_return out;
    }

    std::shared_ptr<MirtPlatformAdapters> _platform;
    QString _tempFolder;
    MirtClipboardTempFiles _files;
};

class PlatformVoiceRecorder final : public MirtVoiceRecorder {
public:
    PlatformVoiceRecorder(std::unique_ptr<MirtAudioRecorder> recorder, QString tempFolder)
        : _recorder(std::move(recorder)), _tempFolder(std::move(tempFolder)) {}

    QCoro::Task<bool> start() override {
        // Passes false where hasPermission forwards its request flag, so a caller that wants the
        // user asked calls hasPermission(true) before start.
        auto asking = _recorder->hasPermission(false);
        if (!co_await asking) co_return false;
        MirtRecordingSettings settings;
        // One answer decides both the sample rate and the extension: 44100 Hz in .m4a with AAC,
        // 16000 Hz in .wav without.
        settings.aac = _recorder->supportsAac();
        settings.sampleRate = settings.aac ? 44100 : 16000;
        const QString path = QDir(servicesTempFolder(_tempFolder))
                                 .filePath(u"mirt_voice_"_s + QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                           (settings.aac ? u".m4a"_s : u".wav"_s));
        auto starting = _recorder->start(path, settings);
        co_return co_await starting;
    }
    // The path chosen in start is not kept here; the recorder's own answer is passed on.
    QCoro::Task<std::optional<QString>> stop() override {
        auto stopping = _recorder->stop();
        co_return co_await stopping;
    }
    QCoro::Task<void> cancel() override {
        auto cancelling = _recorder->cancel();
        co_await cancelling;
    }
    QCoro::Task<bool> hasPermission(bool request) override {
        auto asking = _recorder->hasPermission(request);
        co_return co_await asking;
    }

private:
    std::unique_ptr<MirtAudioRecorder> _recorder;
    QString _tempFolder;
};

// Pictures through the image loader, with the decoded pictures also kept under the caller's
// cache key, so that links differing only in scheme or signature share one picture.
class LoaderImageFactory final : public MirtImageFactory {
public:
    // The loader refers to the fetcher, so the fetcher is built first.
    LoaderImageFactory()
        : _fetcher(std::make_unique<MirtMediaFetcher>(MirtClock::system())),
          _loader(std::make_unique<MirtImageLoader>(*_fetcher, nullptr)),
          _byKey(std::make_shared<KeyedPictures>()) {}

    QCoro::Task<QImage> load(QUrl url, QString cacheKey) override {
        auto loading = loadPicture(std::move(url), std::move(cacheKey));
        const MirtFactoryPicture picture = co_await loading;
        co_return picture.image;
    }
    std::optional<QImage> cached(const QUrl& url, const QString& cacheKey) const override {
        if (auto hit = cachedPicture(url, cacheKey)) return hit->image;
        return std::nullopt;
    }
    // A picture at hand is returned without loading. A load that throws stores nothing under the
    // key, so a later call tries again.
    QCoro::Task<MirtFactoryPicture> loadPicture(QUrl url, QString cacheKey) override {
        if (auto hit = cachedPicture(url, cacheKey)) co_return *hit;
        auto byKey = _byKey;  // the factory may go while the load runs
        auto loading = _loader->load(url);
        const MirtDecodedImage decoded = co_await loading;
        MirtFactoryPicture picture{decoded.image, decoded.animated};
        // Without this test, pictures loaded with an empty key would overwrite one another in a
        // single entry.
        if (!cacheKey.isEmpty()) byKey->put(cacheKey, picture);
        co_return picture;
    }
    // The key comes first, as it also finds a picture loaded through another link; then the loader
    // is asked by address. A hit there is not copied under the key.
    std::optional<MirtFactoryPicture> cachedPicture(const QUrl& url, const QString& cacheKey) const override {
        if (!cacheKey.isEmpty()) {
            if (auto hit = _byKey->get(cacheKey)) return hit;
        }
        if (auto hit = _loader->cached(url)) return MirtFactoryPicture{hit->image, hit->animated};
        return std::nullopt;
    }

private:
    // The map and the order list hold the same keys. Reading does not move a key, so the oldest
    // inserted goes first, however often it is used.
    struct KeyedPictures {
        static constexpr qsizetype kMax = 256;
        QHash<QString, MirtFactoryPicture> pictures;
        QStringList order;
        std::optional<MirtFactoryPicture> get(const QString& key) const {
            const auto it = pictures.constFind(key);
            return it == pictures.cend() ? std::nullopt : std::optional<MirtFactoryPicture>(*it);
        }
        void put(const QString& key, const MirtFactoryPicture& image) {
            // A known key gets its new picture but keeps its place in the order. The 257th new key
            // pushes out the first.
            if (!pictures.contains(key)) {
                order.append(key);
                if (order.size() > kMax) pictures.remove(order.takeFirst());
            }
            pictures.insert(key, image);
        }
    };

    // Declared before the loader so that it is destroyed after it.
    std::unique_ptr<MirtMediaFetcher> _fetcher;
    std::unique_ptr<MirtImageLoader> _loader;
    // Shared, so that a running load can still store its picture when the factory is gone.
    std::shared_ptr<KeyedPictures> _byKey;
};

}  // namespace

std::shared_ptr<MirtAttachmentSource> mirtPlatformAttachmentSource(
    std::shared_ptr<MirtPlatformAdapters> platform, QString tempFolder) {
    return std::make_shared<PlatformAttachmentSource>(std::move(platform), std::move(tempFolder));
}

std::unique_ptr<MirtVoiceRecorder> mirtPlatformVoiceRecorder(std::unique_ptr<MirtAudioRecorder> recorder,
                                                             QString tempFolder) {
    return std::make_unique<PlatformVoiceRecorder>(std::move(recorder), std::move(tempFolder));
}

const Provider<MirtUrlOpenerFn> mirtUrlOpenerProvider(u"mirtUrlOpenerProvider"_s, [](Ref ref) {
    const auto platform = ref.watch(mirtPlatformAdaptersProvider);
    // The function holds the adapters itself, so they live at least as long as it does.
    return MirtUrlOpenerFn([platform](QUrl url) { return platform->urlOpener->open(std::move(url)); });
});

// For factories that only implement load: the empty bytes mark the picture as a still.
QCoro::Task<MirtFactoryPicture> MirtImageFactory::loadPicture(QUrl url, QString cacheKey) {
    auto loading = load(std::move(url), std::move(cacheKey));
    QImage image = co_await loading;
    co_return MirtFactoryPicture{std::move(image), {}};
}

std::optional<MirtFactoryPicture> MirtImageFactory::cachedPicture(const QUrl& url, const QString& cacheKey) const {
    if (auto hit = cached(url, cacheKey)) return MirtFactoryPicture{*hit, {}};
    return std::nullopt;
}

const Provider<std::shared_ptr<MirtImageFactory>> mirtImageProviderFactory(
    u"mirtImageProviderFactory"_s,
    [](Ref) -> std::shared_ptr<MirtImageFactory> { return std::make_shared<LoaderImageFactory>(); });

const Provider<std::shared_ptr<MirtAttachmentSource>> mirtAttachmentSourceProvider(
    u"mirtAttachmentSourceProvider"_s,
    [](Ref ref) { return mirtPlatformAttachmentSource(ref.watch(mirtPlatformAdaptersProvider)); });

// Hands out a factory rather than a recorder: each call wraps a newly made platform recorder.
const Provider<MirtVoiceRecorderFactory> mirtVoiceRecorderFactory(
    u"mirtVoiceRecorderFactory"_s, [](Ref ref) {
        const auto platform = ref.watch(mirtPlatformAdaptersProvider);
        return MirtVoiceRecorderFactory(
            [platform] { return mirtPlatformVoiceRecorder(platform->makeRecorder()); });
    });
