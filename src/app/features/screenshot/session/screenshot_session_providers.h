#pragma once

#include "features/screenshot/session/screenshot_controller.h"
#include "features/screenshot/session/screenshot_session.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <functional>

class MirtClock;
struct ChatLocalAttachment;

// The session's hooks, each replaceable by start-up or a test.

extern const Provider<ScreenshotTuning> screenshotTuningProvider;
// The clock the session's waits run on.
extern const Provider<MirtClock*> screenshotClockProvider;

using ScreenshotImageDecoder = std::function<QCoro::Task<QImage>(CapturedScreen)>;
extern const Provider<ScreenshotImageDecoder> screenshotImageDecoderProvider;

// A call is ringing: no session starts, a running one ends.
extern const Provider<bool> screenshotIncomingCallProvider;

// An informational system notification with the text.
using ScreenshotToast = std::function<QCoro::Task<void>(QString)>;
extern const Provider<ScreenshotToast> screenshotToastProvider;

// The PNG fitted to the chat's image limits, as a temporary attachment named by the local time.
using ScreenshotAttachmentFactory = std::function<QCoro::Task<ChatLocalAttachment>(QByteArray)>;
extern const Provider<ScreenshotAttachmentFactory> screenshotAttachmentFactoryProvider;

// Lives as long as the container.
extern const NotifierProvider<ScreenshotController> screenshotControllerProvider;
