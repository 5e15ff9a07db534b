/*
 * Takes a tap on a sender's avatar through to a direct room and, if asked for, a call.
 * MirtSenderTapGate admits one flow at a time; the flow works out which actions to offer, awaits
 * the sheet's pick, and then either calls in the current direct room or opens one behind a busy
 * overlay. The pick travels as a signal from the content widget into the sheet, whose result
 * resumes the flow. Widgets can be destroyed while a coroutine is suspended, so the flow and the
 * gate keep QPointers and test them after resuming.
 */
#include "features/chats/conversation/menus/mirt_sender_sheet.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/call/call_enabled.h"
#include "features/call/views/mirt_start_call.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_open_direct_room.h"
#include "features/chat/views/mirt_sheet_rows.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// Builds only the rows the two flags allow. With both false the sheet would hold just the head, a
// case showMirtSenderActionSheet turns away beforehand.
MirtSenderActionSheet::MirtSenderActionSheet(const std::optional<QString>& avatar, const QString& name, bool mayCall,
                                             bool mayMessage, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"senderActionSheet"_s);
    const auto& theme = AppTheme::of(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(24, 4, 24, 12);
    head->setSpacing(12);
    head->addWidget(new MirtAvatar(name, avatar, 20, this));
    auto* title = new QLabel(name, this);
    title->setObjectName(u"senderName"_s);
    QFont font = theme.font(AppTextStyle::titleMedium);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    head->addWidget(title, 1);
    layout->addLayout(head);
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(u"background: %1;"_s.arg(theme.colors.outlineVariant.name()));
    layout->addWidget(line);
    layout->addSpacing(4);

    // Capturing by reference is fine here because add is called only inside this constructor. The
    // click handler runs later, so it copies action instead.
    auto add = [&](const QString& key, const QString& icon, const QString& label, MirtSenderAction action) {
        auto* row = new MirtSheetActionRow(key, icon, label, {}, this);
        connect(row, &QAbstractButton::clicked, this, [this, action] { Q_EMIT chosen(action); });
        layout->addWidget(row);
    };
    if (mayMessage) add(u"senderChatAction"_s, u"chat_bubble_outline"_s, u"傳送訊息"_s, MirtSenderAction::chat);
    if (mayCall) {
        add(u"senderVoiceCallAction"_s, u"phone"_s, u"語音通話"_s, MirtSenderAction::voiceCall);
        add(u"senderVideoCallAction"_s, u"videocam"_s, u"視訊通話"_s, MirtSenderAction::videoCall);
    }
}

QCoro::Task<std::optional<MirtSenderAction>> showMirtSenderActionSheet(QWidget* context, std::optional<QString> avatar,
                                                                       QString name, bool mayCall, bool mayMessage) {
    if (!context || (!mayCall && !mayMessage)) co_return std::nullopt;
    QWidget* window = context->window();
    auto* content = new MirtSenderActionSheet(avatar, name, mayCall, mayMessage, window);
    MirtBottomSheetSpec spec;
    spec.key = u"senderActionBottomSheet"_s;
    auto* sheet = new MirtBottomSheet(window, content, spec);
    // The enum crosses the sheet's QVariant result as an int, so videoCall leaves as 2 and is cast
    // back after the await. Reordering the enum is harmless as long as both ends use it.
    QObject::connect(content, &MirtSenderActionSheet::chosen, sheet,
                     [sheet](MirtSenderAction action) { sheet->finish(QVariant(int(action))); });
    auto waiting = sheet->open();
    const auto picked = co_await std::move(waiting);
    // This has to be tested before the conversion: chat is 0, so the number alone could not tell
    // that choice from no choice.
    if (!picked) co_return std::nullopt;
    co_return static_cast<MirtSenderAction>(picked->toInt());
}

// The result can be called in every case: without a window it is an empty function, so callers
// need no test. The overlay belongs to the window and may be deleted with it, which is why the
// returned function holds a QPointer and does nothing once the overlay has gone.
std::function<void()> mirtShowBusy(QWidget* context) {
    QWidget* window = context ? context->window() : nullptr;
    if (!window) return [] {};
    auto* overlay = new QWidget(window);
    overlay->setObjectName(u"senderActionBusy"_s);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setGeometry(window->rect());
    auto* layout = new QVBoxLayout(overlay);
    auto* spin = new QProgressBar(overlay);
    spin->setRange(0, 0);  // indeterminate
    spin->setTextVisible(false);
    spin->setFixedSize(160, 4);
    layout->addWidget(spin, 0, Qt::AlignCenter);
    overlay->show();
    overlay->raise();
    QPointer<QWidget> guard(overlay);
    return [guard] {
        if (!guard) return;
        guard->hide();
        guard->deleteLater();
    };
}

QCoro::Task<void> mirtOnSenderAvatarTap(QWidget* contextWidget, ProviderContainerHandle container, MirtSenderTap tap) {
    const QPointer<QWidget> context(contextWidget);
    ProviderContainer* c = container.get();
    if (!c || !context) co_return;
    // Calls need all three: the feature switched on, a startCall handler from the pane, and no
    // call already connecting. In a direct room messaging is left out, as the user is already
    // there; if calls are out too, the sheet answers none at once and the flow ends.
    const bool mayCall = c->read(mirtCallEnabledProvider) && bool(tap.startCall) && !mirtCallConnecting(*c);
    const bool mayMessage = !tap.directRoomId;
    auto asking = showMirtSenderActionSheet(context, tap.avatar, tap.name, mayCall, mayMessage);
    const auto action = co_await std::move(asking);
    // Either the sheet was dismissed or the widget died while it was open; both end the flow.
    if (!action || !context) co_return;
    const bool video = *action == MirtSenderAction::videoCall;

    if (tap.directRoomId) {
        // Only the calls were offered here.
        if (tap.startCall) {
            // Messaging was not offered in a direct room, so the action is one of the two calls
            // and video alone tells them apart.
            auto calling = tap.startCall(*tap.directRoomId, video);
            co_await std::move(calling);
        }
        co_return;
    }
    const auto hideBusy = mirtShowBusy(context);
    auto opening = mirtOpenDirectRoom(context, container, tap.userId);
    const auto roomId = co_await std::move(opening);
    // Hidden before the result is examined, so the overlay also goes when no room came back.
    hideBusy();
    if (!roomId || !context) co_return;
    // Navigation comes first for calls as well, so the call starts with its room already
    // requested. Nothing below touches context, only values the coroutine holds itself.
    if (tap.navigate) tap.navigate(*roomId, tap.push);
    if (*action != MirtSenderAction::chat && tap.startCall) {
        auto calling = tap.startCall(*roomId, video);
        co_await std::move(calling);
    }
}

QCoro::Task<void> MirtSenderTapGate::tap(QWidget* context, ProviderContainerHandle container, MirtSenderTap tap) {
    // The test and the set happen with no suspension between them, so a second tap on the same
    // thread finds the flag already up.
    if (_running) co_return;
    _running = true;
    QPointer<MirtSenderTapGate> self(this);
    std::exception_ptr failure;
    try {
        auto flow = mirtOnSenderAvatarTap(context, container, std::move(tap));
        co_await std::move(flow);
    } catch (...) {
        // The exception is kept rather than left to escape, so the flag is cleared on failure too;
        // otherwise one failed flow would block later taps.
        failure = std::current_exception();
    }
    // The gate may have been destroyed during the await, so the member is reached through self
    // only.
    if (self) self->_running = false;
    if (failure) std::rethrow_exception(failure);
}
