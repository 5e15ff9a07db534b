/*
 * Joins the screenshot session to the rest of the app: its timings, clock, image decoder,
 * ringing-call flag, system notification and chat attachment are each handed out by a provider.
 * The controller's own provider passes it just the container's handle, through which it can reach
 * the other hooks. Making an attachment is one coroutine whose steps depend on each other: the PNG
 * is fitted, then named, then written.
 */
#include "features/screenshot/session/screenshot_session_providers.h"

#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/notifications/notification_providers.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<ChatLocalAttachment> screenshotMakeAttachment(QByteArray png, MirtClockHandle clock) {
    auto fitting = mirtFitClipboardImage(std::move(png));
    QByteArray fitted = co_await std::move(fitting);
    // The time is read after the fitting, so the name tells when the file is made. A clock that is
    // gone gives way to the system's UTC time, and either becomes local time for the name.
    const QDateTime now = clock.get() ? clock.get()->now() : QDateTime::currentDateTimeUtc();
    auto writing = mirtAttachmentFromBytes(std::move(fitted), screenshotFileName(now.toLocalTime()));
    co_return co_await std::move(writing);
}

}  // namespace

const Provider<ScreenshotTuning> screenshotTuningProvider(u"screenshotTuningProvider"_s,
                                                         [](Ref) { return ScreenshotTuning{}; });

const Provider<MirtClock*> screenshotClockProvider(u"screenshotClockProvider"_s,
                                                   [](Ref) { return &MirtClock::system(); });

const Provider<ScreenshotImageDecoder> screenshotImageDecoderProvider(
    u"screenshotImageDecoderProvider"_s, [](Ref) { return ScreenshotImageDecoder(&decodeScreenshotBgra); });

const Provider<bool> screenshotIncomingCallProvider(u"screenshotIncomingCallProvider"_s, [](Ref ref) {
    return ref.watch(mirtCallControllerProvider, [](const MirtCallState& s) { return s.incoming.has_value(); });
});

const Provider<ScreenshotToast> screenshotToastProvider(u"screenshotToastProvider"_s, [](Ref ref) {
    // Held weakly, so this function does not keep the sink alive; once the sink is gone, a toast
    // is a task that ends at once.
    std::weak_ptr<MirtNotificationSink> sink = ref.watch(mirtNotificationSinkProvider);
    return ScreenshotToast([sink](QString text) -> QCoro::Task<void> {
        if (auto s = sink.lock()) return s->showInfo(std::move(text));
        return []() -> QCoro::Task<void> { co_return; }();
    });
});

const Provider<ScreenshotAttachmentFactory> screenshotAttachmentFactoryProvider(
    u"screenshotAttachmentFactoryProvider"_s, [](Ref ref) {
        MirtClockHandle clock = ref.watch(screenshotClockProvider)->handle();
        return ScreenshotAttachmentFactory(
            [clock](QByteArray png) { return screenshotMakeAttachment(std::move(png), clock); });
    });

const NotifierProvider<ScreenshotController> screenshotControllerProvider(
    u"screenshotControllerProvider"_s,
    [](Ref ref) { return std::make_shared<ScreenshotController>(ref.container().handle()); });
