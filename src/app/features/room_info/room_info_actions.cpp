// The room information screen's settings: each sends one change through the repository's
// runner, after its dialog when it has one, and acts on the answer only while the page is shown.
#include "features/room_info/room_info_screen.h"

#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/group/temporary_room_fields.h"
#include "features/room_info/room_info_dialogs.h"
#include "features/room_info/room_info_rules.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

namespace {

// Gives archiveAtFlow the room's present archive time for its dialog; none when the room has no
// such time.
std::optional<QDateTime> roomInfoArchiveAt(const MirtRoomView& room) {
    return room.archiveAt ? mirtParseTime(*room.archiveAt) : std::nullopt;
}

}  // namespace

// These entry points return at once and leave the work to a spawned coroutine. Each flow takes the
// screen as a QPointer, which turns null if the screen is deleted during a wait, so it must be
// tested again after every co_await before use.
void RoomInfoScreen::toggleMute(bool on) { mirtSpawn(muteFlow(this, on)); }
void RoomInfoScreen::chooseNotifyMode() { mirtSpawn(notifyFlow(this)); }
void RoomInfoScreen::moveToCategory() { mirtSpawn(categoryFlow(this)); }
void RoomInfoScreen::hideRoom() { mirtSpawn(hideFlow(this)); }
void RoomInfoScreen::rename() { mirtSpawn(renameFlow(this)); }
void RoomInfoScreen::setNickname() { mirtSpawn(nicknameFlow(this)); }
void RoomInfoScreen::pickArchiveAt() { mirtSpawn(archiveAtFlow(this)); }
void RoomInfoScreen::leave() { mirtSpawn(leaveFlow(this)); }

// Needs no dialog, so the change goes straight to myRoomFlow. Both values are sent: true pins and
// false unpins.
void RoomInfoScreen::togglePin(bool on) {
    mirtSpawn(myRoomFlow(this, on ? u"置頂"_s : u"取消置頂"_s, {.pinned = on}));
}

void RoomInfoScreen::setTemporary(bool on) {
    mirtSpawn(updateTemporary(this, on ? u"設為臨時編組"_s : u"取消臨時編組"_s, {.temporary = on}));
}

// Switching on needs a time, so it only opens the picker, and nothing is sent if the user cancels.
// Switching off needs no question and sends the change directly.
void RoomInfoScreen::setAutoArchive(bool on) {
    if (on) {
        pickArchiveAt();
        return;
    }
    MirtUpdateRoomBody body;
    // Null is set on purpose: it asks for the archive time to be cleared, which leaving the field
    // alone would not do.
    body.archiveAt = nullptr;
    mirtSpawn(updateTemporary(this, u"取消自動封存"_s, std::move(body)));
}

// Sends the same change as switching auto-archive off; only the label given to the runner differs.
void RoomInfoScreen::unarchive() {
    MirtUpdateRoomBody body;
    body.archiveAt = nullptr;
    mirtSpawn(updateTemporary(this, u"解除封存"_s, std::move(body)));
}

// Sends a change to the user's own settings for the room: pin, mute, notification mode or
// nickname. It drops the runner's result and does not reload the detail, so a flow that must act
// on success calls run() itself, as hideFlow does.
QCoro::Task<void> RoomInfoScreen::myRoomFlow(QPointer<RoomInfoScreen> self, QString label, MirtUpdateMyRoomBody body) {
    if (!self) co_return;
    // Copied now, so that the request needs nothing from the screen once it is under way.
    const qint64 roomId = self->_roomId;
    auto running = run(self, label, [roomId, body](std::shared_ptr<MirtChatRepository> repo) -> QCoro::Task<void> {
        // The inner lambda captures nothing and gets everything as parameters. A coroutine copies
        // its parameters into its frame, while captures stay in the lambda object and would dangle
        // if that object went away during the wait.
        return [](std::shared_ptr<MirtChatRepository> r, qint64 id, MirtUpdateMyRoomBody b) -> QCoro::Task<void> {
            auto updating = r->updateMyRoom(id, std::move(b));
            co_await std::move(updating);
        }(std::move(repo), roomId, body);
    });
    co_await std::move(running);
}

// Sends a change to the room itself and reloads the detail after success. Used for the temporary
// flag and for setting or clearing the archive time.
QCoro::Task<void> RoomInfoScreen::updateTemporary(QPointer<RoomInfoScreen> self, QString label, MirtUpdateRoomBody body) {
    if (!self) co_return;
    const qint64 roomId = self->_roomId;
    // Taken before the wait and compared by current() afterwards, so that a late answer does not
    // reload a page that has moved on.
    const int generation = self->_generation;
    auto running = run(self, label, [roomId, body](std::shared_ptr<MirtChatRepository> repo) -> QCoro::Task<void> {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 id, MirtUpdateRoomBody b) -> QCoro::Task<void> {
            auto updating = r->updateRoom(id, std::move(b));
            co_await std::move(updating);
        }(std::move(repo), roomId, body);
    });
    const bool ok = co_await std::move(running);
    if (ok && current(self, generation)) self->reloadDetail();
}

// Asks for a duration only when muting; unmuting sends a null end time at once. Cancelling the
// dialog sends nothing.
QCoro::Task<void> RoomInfoScreen::muteFlow(QPointer<RoomInfoScreen> self, bool on) {
    if (!self || self->_busy) co_return;
    const int generation = self->_generation;
    MirtUpdateMyRoomBody body;
    if (on) {
        QList<RoomInfoChoice> choices;
        for (const auto option : kRoomMuteOptions) {
            // The dialog answers with an index, so the choices must keep the order of
            // kRoomMuteOptions, which that index addresses below.
            choices.append({u"mute_"_s + roomMuteOptionName(option), roomMuteOptionLabel(option)});
        }
        auto asking = askRoomInfoChoice(self, u"muteDialog"_s, u"靜音多久？"_s, choices);
        const std::optional<int> chosen = co_await std::move(asking);
        if (!chosen || !current(self, generation)) co_return;
        // The end is counted from the moment of the answer, so time spent in the dialog does not
        // shorten the mute.
        body.mutedUntil = roomMuteUntil(kRoomMuteOptions[*chosen], self->now());
    } else {
        body.mutedUntil = nullptr;
    }
    auto running = myRoomFlow(self, on ? u"靜音"_s : u"解除靜音"_s, std::move(body));
    co_await std::move(running);
}

QCoro::Task<void> RoomInfoScreen::notifyFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room) co_return;
    const int generation = self->_generation;
    auto* container = self->_container.get();
    // The container can be gone before the screen is, and the default mode is read from it.
    if (!container) co_return;
    const MirtNotifyMode defaultMode = container->read(mirtDefaultNotifyModeProvider);
    QList<RoomInfoChoice> choices;
    for (const auto option : kRoomNotifyOptions) {
        // The default mode is passed along because the option's label depends on it. The order
        // again has to match the array indexed after the answer.
        choices.append({u"roomNotifyMode_"_s + roomNotifyOptionName(option), roomNotifyOptionLabel(option, defaultMode)});
    }
    auto asking = askRoomInfoChoice(self, u"roomNotifyModeDialog"_s, u"通知方式"_s, choices);
    const std::optional<int> chosen = co_await std::move(asking);
    // The room is tested a second time because it may have been emptied while the dialog was open,
    // and it is read just below.
    if (!chosen || !current(self, generation) || !self->_room) co_return;
    const auto mode = roomNotifyOptionMode(kRoomNotifyOptions[*chosen]);
    // Choosing the mode already in force sends no request.
    if (mode == self->_room->notifyMode) co_return;
    MirtUpdateMyRoomBody body;
    body.notifyMode = MirtOmittable<MirtNotifyMode>(mode);
    auto running = myRoomFlow(self, u"變更通知方式"_s, std::move(body));
    co_await std::move(running);
}

// Sends nothing itself: the work belongs to the callback in the screen's parameters, and without
// that callback the action does nothing.
QCoro::Task<void> RoomInfoScreen::categoryFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room || !self->_params.moveToCategory) co_return;
    const int generation = self->_generation;
    auto onBusy = [self, generation](bool busy) {
        // The callback may report after the page has moved on; the check keeps it from changing
        // the busy mark of a later generation.
        if (current(self, generation)) self->setBusy(busy);
    };
    auto sheet = self->_params.moveToCategory(self, self->_container, *self->_room, std::move(onBusy));
    co_await std::move(sheet);
}

// Calls run() directly because it needs the result: only a successful hide leaves for the chat
// list, and a failed one stays on the page.
QCoro::Task<void> RoomInfoScreen::hideFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room) co_return;
    const int generation = self->_generation;
    auto asking = confirm(self, u"confirmHideButton"_s, u"隱藏"_s, roomHideConfirmText(*self->_room), u"隱藏聊天室"_s,
                          false);
    const bool yes = co_await std::move(asking);
    if (!yes || !current(self, generation)) co_return;
    MirtUpdateMyRoomBody body;
    body.hidden = true;
    const qint64 roomId = self->_roomId;
    auto running = run(self, u"隱藏聊天室"_s, [roomId, body](std::shared_ptr<MirtChatRepository> repo) {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 id, MirtUpdateMyRoomBody b) -> QCoro::Task<void> {
            auto updating = r->updateMyRoom(id, std::move(b));
            co_await std::move(updating);
        }(std::move(repo), roomId, body);
    });
    const bool ok = co_await std::move(running);
    if (ok && current(self, generation)) self->navigate(u"/chats"_s, true);
}

QCoro::Task<void> RoomInfoScreen::renameFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room) co_return;
    const int generation = self->_generation;
    auto asking = askRoomRename(self, self->_room->name);
    const std::optional<QString> name = co_await std::move(asking);
    // The answer is compared with the room's name as it is now, not as it was when the dialog
    // opened. If the room has meanwhile received that same name, no request is sent.
    if (!name || !current(self, generation) || !self->_room || *name == self->_room->name) co_return;
    const qint64 roomId = self->_roomId;
    MirtUpdateRoomBody body;
    body.name = *name;
    auto running = run(self, u"修改名稱"_s, [roomId, body](std::shared_ptr<MirtChatRepository> repo) {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 id, MirtUpdateRoomBody b) -> QCoro::Task<void> {
            auto updating = r->updateRoom(id, std::move(b));
            co_await std::move(updating);
        }(std::move(repo), roomId, body);
    });
    const bool ok = co_await std::move(running);
    // The new name is not written into the screen here; it arrives with the reloaded detail.
    if (ok && current(self, generation)) self->reloadDetail();
}

QCoro::Task<void> RoomInfoScreen::nicknameFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room) co_return;
    const int generation = self->_generation;
    // A missing nickname counts as empty, so confirming an empty field in a room without one
    // compares equal below and sends nothing.
    const QString currentName = self->_room->nickname.value_or(QString());
    auto asking = askRoomNickname(self, currentName, self->_room->peerName.value_or(QString()));
    const std::optional<QString> nickname = co_await std::move(asking);
    if (!nickname || !current(self, generation) || *nickname == currentName) co_return;
    MirtUpdateMyRoomBody body;
    // An emptied field is sent as null, which clears the nickname, and not as an empty string.
    // With "Ann" set, an answer of "" gives null and the clearing label; "Bo" is sent as it is.
    body.nickname = nickname->isEmpty() ? MirtOmittable<QString>(nullptr) : MirtOmittable<QString>(*nickname);
    auto running = myRoomFlow(self, nickname->isEmpty() ? u"清除暱稱"_s : u"設定暱稱"_s, std::move(body));
    co_await std::move(running);
}

// Reached from the picker action and from switching auto-archive on. Screen, container and clock
// must all be there before the dialog opens.
QCoro::Task<void> RoomInfoScreen::archiveAtFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room) co_return;
    const int generation = self->_generation;
    auto* container = self->_container.get();
    auto* clock = self->_clock.get();
    if (!container || !clock) co_return;
    const auto adapters = container->read(mirtPlatformAdaptersProvider);
    // Without platform adapters the dialog is given a null picker.
    auto choosing = chooseMirtArchiveAt(self, roomInfoArchiveAt(*self->_room), self->now(),
                                        adapters ? adapters->dateTimePicker : nullptr, *clock);
    const std::optional<QDateTime> picked = co_await std::move(choosing);
    if (!picked || !current(self, generation)) co_return;
    MirtUpdateRoomBody body;
    body.archiveAt = mirtArchiveAtWire(*picked);
    // updateTemporary takes its own generation and reloads the detail on success, so nothing is
    // left to do here after the wait.
    auto running = updateTemporary(self, u"設定自動封存時間"_s, std::move(body));
    co_await std::move(running);
}

// Leaves the room by removing the user's own membership, after a confirmation whose text depends
// on the room.
QCoro::Task<void> RoomInfoScreen::leaveFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_room) co_return;
    const int generation = self->_generation;
    auto asking = confirm(self, u"confirmLeaveButton"_s, u"退出"_s, roomLeaveText(*self->_room), u"退出群組"_s, true);
    const bool yes = co_await std::move(asking);
    if (!yes || !current(self, generation)) co_return;
    const qint64 roomId = self->_roomId;
    auto running = run(self, u"退出群組"_s, [roomId](std::shared_ptr<MirtChatRepository> repo) {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 id) -> QCoro::Task<void> {
            // The id comes from the repository that sends the request, so the member removed is
            // that repository's own user.
            const auto me = r->myId();
            auto removing = r->removeMember(id, me);
            co_await std::move(removing);
        }(std::move(repo), roomId);
    });
    const bool ok = co_await std::move(running);
    // After a failure the user stays on the page, since the membership was not confirmed as
    // removed.
    if (ok && current(self, generation)) self->navigate(u"/chats"_s, true);
}
