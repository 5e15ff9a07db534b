#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

class ComposerAttachments;
class ComposerHost;
class MirtVoiceRecorder;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;
struct AppThemeData;

// The desktop voice message: the microphone button starts a recording and sends it on the next
// press, "取消" drops it; the bar above the field shows the elapsed time on the injected clock.
// What is recorded is sent as an attachment.
class ComposerVoice final : public QObject {
    Q_OBJECT
public:
    // The bar and the button are made under parent; the frame places them.
    ComposerVoice(ComposerHost& host, ComposerAttachments& attachments, QWidget* parent);
    // A running recording is cancelled.
    ~ComposerVoice() override;

    QWidget* recordBar() const { return _recordBar; }
    QToolButton* micButton() const { return _micButton; }

    // Starts a recording, or stops and sends the running one.
    void toggleRecord();
    // Ends the running recording, sending it or not.
    void finishRecord(bool send);
    bool recording() const { return _recorder != nullptr; }

    void render();
    void restyle(const AppThemeData& theme);

    static constexpr qint64 kRecordTickMs = 200;
    static constexpr qint64 kMinRecordMs = 800;

private:
    void build(QWidget* parent);
    void startRecord();
    void renderElapsed();
    static QCoro::Task<void> runStartRecord(QPointer<ComposerVoice> self, std::shared_ptr<MirtVoiceRecorder> recorder);
    static QCoro::Task<void> runFinishRecord(QPointer<ComposerVoice> self, std::shared_ptr<MirtVoiceRecorder> recorder,
                                             bool send, qint64 elapsedMs);

    ComposerHost& _host;
    ComposerAttachments& _attachments;
    QWidget* _recordBar = nullptr;
    QLabel* _recordIcon = nullptr;
    QLabel* _recordElapsed = nullptr;
    QLabel* _recordHint = nullptr;
    QPushButton* _cancelRecordButton = nullptr;
    QToolButton* _micButton = nullptr;
    std::shared_ptr<MirtVoiceRecorder> _recorder;
    std::optional<qint64> _recordStartedAt;  // on the injected clock, ms
    MirtTimer _recordTick;
    bool _startingRecord = false;
    bool _ending = false;  // in the destructor: nothing is redrawn
};
