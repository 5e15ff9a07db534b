/*
 * Shows how far the current room's upload has come, as a line of text above a thin bar. A
 * repository supplies a progress stream; attach subscribes to it, and each value passes a room
 * filter before it is kept. The kept value, together with the read-only flag, decides whether the
 * strip is visible. Once the stream moves on to no value or to another room, a timer clears the
 * kept value, unless new progress, a room change or another stream cancels it first.
 */
#include "features/chat/views/message/mirt_upload_progress_bar.h"

#include "core/config/theme/app_theme.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kUploadBarHeight = 3;
constexpr int kUploadBarGap = 4;
constexpr int kUploadPadding = 6;

}  // namespace

QString mirtUploadProgressText(const MirtUploadProgress& progress, int pending) {
    QString out = u"上傳中 %1%"_s.arg(progress.percent);
    // The file part appears from two files up, and pending includes the message now uploading, so
    // 4 pending reads as 3 more waiting and 1 adds nothing.
    if (progress.fileCount > 1) out += u"（第 %1／%2 個檔案）"_s.arg(progress.fileIndex).arg(progress.fileCount);
    if (pending > 1) out += u"，還有 %1 則待傳"_s.arg(pending - 1);
    return out;
}

MirtUploadProgressBar::MirtUploadProgressBar(MirtClock& clock, qint64 roomId, std::function<int()> pendingCount,
                                             QWidget* parent)
    : QWidget(parent), _clock(clock.handle()), _roomId(roomId), _pendingCount(std::move(pendingCount)) {
    setObjectName(u"uploadProgressBar"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refresh();
}

void MirtUploadProgressBar::bindRepository(ProviderContainer& container) {
    // Takes the repository of the moment first, then follows replacements. If the same repository
    // is delivered again, attach sees an unchanged source and keeps the subscription.
    setRepository(container.read(mirtChatRepositoryProvider));
    const QPointer<MirtUploadProgressBar> self(this);
    _repositoryWatch = container.listen(
        mirtChatRepositoryProvider,
        [self](const auto&, const std::shared_ptr<MirtChatRepository>& next) {
            if (self) self->setRepository(next);
        });
}

void MirtUploadProgressBar::setRepository(std::shared_ptr<MirtChatRepository> repository) {
    const MirtUploadProgressSource* source = repository ? &repository->uploadProgress() : nullptr;
    attach(source, std::move(repository));
}

void MirtUploadProgressBar::attach(const MirtUploadProgressSource* source, std::shared_ptr<void> owner) {
    if (source == _source) return;
    // The old subscription ends before _owner is replaced, since releasing the owner may destroy
    // the stream it listens to. A pending hide must go too, or it would clear the progress taken
    // from the new source.
    _listening.cancel();
    _hide.cancel();
    _source = source;
    _owner = std::move(owner);
    _progress = source ? mine(source->value()) : std::nullopt;
    if (source) {
        // The stream opens with the current value, which changes nothing taken above. The
        // subscription dies with the bar.
        _listening = source->listen([this](const std::optional<MirtUploadProgress>& next) { onProgress(next); });
    }
    refresh();
}

void MirtUploadProgressBar::setRoomId(qint64 roomId) {
    if (roomId == _roomId) return;
    _roomId = roomId;
    _hide.cancel();
    // Reads the stream's current value again, so an upload already running in the new room shows
    // without waiting for its next report.
    _progress = _source ? mine(_source->value()) : std::nullopt;
    refresh();
}

void MirtUploadProgressBar::setReadOnly(bool readOnly) {
    // Progress is still followed while read-only, so lifting the flag shows a running upload at
    // once.
    _readOnly = readOnly;
    refresh();
}

std::optional<MirtUploadProgress> MirtUploadProgressBar::mine(
    const std::optional<MirtUploadProgress>& progress) const {
    if (progress && progress->roomId == _roomId) return progress;
    return std::nullopt;
}

void MirtUploadProgressBar::onProgress(const std::optional<MirtUploadProgress>& next) {
    if (auto progress = mine(next)) {
        _hide.cancel();
        _progress = std::move(progress);
        refresh();
        return;
    }
    auto* clock = _clock.get();
    // With nothing kept there is nothing to hide, and a running countdown is left alone: repeated
    // empty or foreign values must not push the hiding back.
    if (!_progress || _hide.isActive() || !clock) return;
    // The timer dies with the bar, so the callback never outlives it.
    _hide = clock->timer(kHideDelayMs, [this] {
        _progress.reset();
        refresh();
    });
}

QString MirtUploadProgressBar::text() const {
    return _progress ? mirtUploadProgressText(*_progress, _pendingCount ? _pendingCount() : 0) : QString();
}

void MirtUploadProgressBar::refresh() {
    const bool shown = _progress && !_readOnly;
    setAccessibleName(shown ? text() : QString());
    setVisible(shown);
    updateGeometry();
    update();
}

QSize MirtUploadProgressBar::sizeHint() const {
    const QFontMetrics metrics(AppTheme::of(this).font(AppTextStyle::bodySmall));
    return {120, kUploadPadding * 2 + metrics.height() + kUploadBarGap + kUploadBarHeight};
}

void MirtUploadProgressBar::paintEvent(QPaintEvent*) {
    if (!_progress) return;
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = theme.font(AppTextStyle::bodySmall);
    p.setFont(font);
    p.setPen(theme.colors.outline);
    const QFontMetrics metrics(font);
    const QRect line(0, kUploadPadding, width(), metrics.height());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text(), Qt::ElideRight, width()));
    // QRect::bottom() is top + height - 1, hence the + 1. With a text height of 16 the text covers
    // 6 to 21 and the track starts at 26; its 3 pixels and the lower padding of 6 end at 35, the
    // height sizeHint asks for.
    const QRectF track(0, line.bottom() + 1 + kUploadBarGap, width(), kUploadBarHeight);
    const qreal radius = kUploadBarHeight / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.colors.surfaceContainerHighest);
    p.drawRoundedRect(track, radius, radius);
    // The clamp keeps the fill inside the track for a percent outside 0..100; 42 on a 200 pixel
    // track fills 84.
    const qreal fraction = std::clamp(_progress->percent, 0, 100) / 100.0;
    if (fraction > 0) {
        p.setBrush(theme.colors.primary);
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction, track.height())), radius,
                          radius);
    }
}
