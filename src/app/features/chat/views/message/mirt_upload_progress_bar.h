#pragma once

#include "features/chat/data/mirt_send_queue.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtChatRepository;
class ProviderContainer;

// "上傳中 42%（第 2／3 個檔案），還有 3 則待傳": pending counts the message being uploaded.
QString mirtUploadProgressText(const MirtUploadProgress& progress, int pending);

using MirtUploadProgressSource = ValueStream<std::optional<MirtUploadProgress>>;

// The strip above the composer while the open room's files upload. It stays 800 ms after the
// room's upload ends, so the next upload of the room reporting within that time shows no gap.
// Hidden, it takes no space.
class MirtUploadProgressBar final : public QWidget {
    Q_OBJECT
public:
    MirtUploadProgressBar(MirtClock& clock, qint64 roomId, std::function<int()> pendingCount,
                          QWidget* parent = nullptr);

    // Follows the signed-in user's repository of the container.
    void bindRepository(ProviderContainer& container);
    void setRepository(std::shared_ptr<MirtChatRepository> repository);
    // The progress stream of a repository; owner keeps the stream alive.
    void attach(const MirtUploadProgressSource* source, std::shared_ptr<void> owner);

    void setRoomId(qint64 roomId);
    // Read-only conversations show nothing.
    void setReadOnly(bool readOnly);

    const std::optional<MirtUploadProgress>& progress() const { return _progress; }
    QString text() const;

    static constexpr qint64 kHideDelayMs = 800;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<MirtUploadProgress> mine(const std::optional<MirtUploadProgress>& progress) const;
    void onProgress(const std::optional<MirtUploadProgress>& next);
    void refresh();

    MirtClockHandle _clock;
    qint64 _roomId;
    std::function<int()> _pendingCount;
    bool _readOnly = false;
    const MirtUploadProgressSource* _source = nullptr;
    std::shared_ptr<void> _owner;
    Subscription _listening;
    Subscription _repositoryWatch;
    std::optional<MirtUploadProgress> _progress;
    MirtTimer _hide;
};
