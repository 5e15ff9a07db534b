#pragma once

#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QString>

#include <functional>

class MirtMeetingController;

// One controller per meeting code, disposed when no page watches it and it holds no keep-alive
// handle (it holds one from an accepted join until the teardown).
extern const ProviderFamily<QString, NotifierProvider<MirtMeetingController>> mirtMeetingControllerProvider;

// Asks the call controller, at the moment of the call, whether a call is current or connecting.
extern const Provider<std::function<bool()>> mirtMeetCallBusyProvider;

// The draft of one meeting's chat; it lives as long as that meeting's controller.
class MirtMeetChatDraft final : public StateNotifier<QString> {
public:
    MirtMeetChatDraft() : StateNotifier(QString()) {}
    void set(const QString& text) { setState(text); }
};
extern const ProviderFamily<QString, NotifierProvider<MirtMeetChatDraft>> mirtMeetChatDraftProvider;
