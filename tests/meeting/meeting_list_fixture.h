/*
 * Puts fakes in place of the two network clients behind the list page and hands them to a provider
 * container as overrides. MeetingListWorld owns all the parts: a test calls fill() or sets the
 * answers itself, then build(), and then gives the container and the clock to the screen. The
 * fakes are shared by pointer, so an answer or failure changed after build() shows in the next
 * call. Times are all counted from one fixed local day, which keeps past and upcoming meetings on
 * the same side of the clock.
 */
#pragma once

// A meeting list page's world without a network: meetings and meet rooms from fixed answers, a
// signed-in staff user, stored rooms and in-memory preferences. Shared by the page's tests and
// its gallery scenes.

#include "core/providers/app_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "features/meeting/rooms/mirt_meet_rooms_controller.h"
#include "foundation/state/provider_container.h"
#include "support/counting_preferences.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QTimeZone>

// The base class gets a null client. Only list and update are replaced; anything else would run
// the base code without a client.
class MeetingListFixedApi final : public MirtMeetingApi {
public:
    MeetingListFixedApi() : MirtMeetingApi(nullptr) {}
    QCoro::Task<QList<MirtMeetingView>> list(Cancel) override {
        // Thrown inside the coroutine, so the caller meets it when awaiting the task, as with a
        // failed request.
        if (failure) std::rethrow_exception(failure);
        co_return meetings;
    }
    // Answers with the matching meeting, marked cancelled if the body asks for it, and ignores the
    // body's other fields. The stored list isn't changed, so a later list() still gives the old
    // status. An unknown code gives a default view.
    QCoro::Task<MirtMeetingView> update(QString code, MirtMeetingBody body, Cancel) override {
        cancelled.append(code);
        MirtMeetingView m;
        for (const auto& e : meetings) {
            if (e.code == code) m = e;
        }
        if (body.cancel) m.status = MirtMeetingStatus::cancelled;
        co_return m;
    }
    QList<MirtMeetingView> meetings;
    // Takes the code of every update, including one that cancels nothing.
    QStringList cancelled;
    // While set, list() throws it; setting it back to null restores the normal answers. update()
    // doesn't look at it.
    std::exception_ptr failure;
};

class MeetingListFixedRooms final : public MirtMeetRoomApi {
public:
    MeetingListFixedRooms() : MirtMeetRoomApi(nullptr) {}
    QCoro::Task<QList<MirtMeetRoom>> list(Cancel) override {
        co_return QList<MirtMeetRoom>(rooms);  // a copy: co_return would move the member
    }
    QList<MirtMeetRoom> rooms;
};

struct MeetingListWorld {
    // Now is 09:40 local time. In fill() the live meeting began ten minutes ago and the weekly one
    // is due at 14:00.
    FakeClock clock{QDateTime(QDate(2026, 3, 6), QTime(9, 40), Qt::LocalTime).toUTC()};
    FakePlatform platform;
    std::shared_ptr<MeetingListFixedApi> api = std::make_shared<MeetingListFixedApi>();
    std::shared_ptr<MeetingListFixedRooms> rooms = std::make_shared<MeetingListFixedRooms>();
    std::shared_ptr<CountingPreferences> prefs = std::make_shared<CountingPreferences>();
    // Declared last so that it is destroyed first, while the clock, the platform and the fakes it
    // was given still exist.
    std::unique_ptr<ProviderContainer> container;

    // Turns a local time, counted in days from 6 March 2026, into UTC text as the server would
    // send it. At UTC+8, iso(0, 14, 0) gives 2026-03-06T06:00:00Z.
    QString iso(int dayOffset, int hour, int minute) const {
        return QDateTime(QDate(2026, 3, 6).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime)
            .toUTC()
            .toString(Qt::ISODate);
    }
    // The host id is the one build() gives the signed-in user, so that user hosts every meeting
    // made here.
    MirtMeetingView meeting(QString code, QString title, MirtMeetingStatus status) const {
        MirtMeetingView m;
        m.code = std::move(code);
        m.title = std::move(title);
        m.status = status;
        m.hostId = 1;
        m.hostName = QStringLiteral("陳美玲");
        m.createdAt = iso(-7, 9, 0);
        m.joinable = status != MirtMeetingStatus::ended && status != MirtMeetingStatus::cancelled;
        return m;
    }
    // The container gets a pointer to this struct's clock, so the world must stay in place as long
    // as the container is used. Room 10 is the one that fill() ties two of its meetings to.
    void build() {
        MirtRoomView room;
        room.id = 10;
        room.name = QStringLiteral("產品開發組");
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            mirtMeetingApiProvider.overrideWithValue(api),
            mirtMeetRoomApiProvider.overrideWithValue(rooms),
            mirtMeetRoomClockProvider.overrideWithValue(&clock),
            mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()),
            preferencesStoreProvider.overrideWithValue(prefs),
            mirtMeetingMeIdProvider.overrideWithValue(std::optional<qint64>(1)),
            mirtMeetingCanCreateProvider.overrideWithValue(true),
            mirtRoomsProvider.overrideWithValue(AsyncValue<QList<MirtRoomView>>::data({room})),
        });
    }
    // A lively list: a live meeting, two upcoming, several ended ones and two meet rooms.
    void fill() {
        // The live and the weekly meeting belong to room 10 and the partner one to none, so a list
        // limited to that room must leave the partner out. The codes also end the element names
        // that tests search for.
        auto live = meeting(QStringLiteral("design0002"), QStringLiteral("設計審查"), MirtMeetingStatus::live);
        live.liveCount = 4;
        live.startedAt = iso(0, 9, 30);
        live.roomId = 10;
        live.lobby = true;
        live.allowGuest = true;
        auto weekly = meeting(QStringLiteral("prodsync01"), QStringLiteral("產品開發週會"), MirtMeetingStatus::scheduled);
        weekly.scheduledAt = iso(0, 14, 0);
        weekly.durationMin = 30;
        weekly.roomId = 10;
        weekly.hasPasscode = true;
        auto partner = meeting(QStringLiteral("partner006"), QStringLiteral("官網改版對齊"), MirtMeetingStatus::scheduled);
        partner.scheduledAt = iso(1, 10, 0);
        partner.durationMin = 60;
        partner.allowGuest = true;
        api->meetings = {live, weekly, partner};
        // Gives ended00000 to ended00002, held one, two and three days before the fixed day.
        for (int i = 0; i < 3; ++i) {
            auto ended = meeting(QStringLiteral("ended0000%1").arg(i), QStringLiteral("每日站會 #%1").arg(i + 1),
                                 MirtMeetingStatus::ended);
            ended.startedAt = iso(-i - 1, 9, 30);
            ended.endedAt = iso(-i - 1, 9, 50);
            ended.durationMin = 15;
            api->meetings.append(ended);
        }
        // One room is in use and the other is idle with a booking ahead, so both kinds of card
        // appear.
        MirtMeetRoom big;
        big.code = QStringLiteral("bigroom007");
        big.name = QStringLiteral("大會議室");
        big.descr = QStringLiteral("十樓・可容納 12 人");
        big.onAir = true;
        big.liveCount = 3;
        big.participants = {QStringLiteral("陳美玲"), QStringLiteral("林志豪")};
        big.currentTitle = QStringLiteral("週報討論");
        MirtMeetRoom small;
        small.code = QStringLiteral("smallrm008");
        small.name = QStringLiteral("小會議室");
        MirtMeetBooking next;
        next.title = QStringLiteral("一對一面談");
        next.startAt = iso(0, 13, 0);
        next.endAt = iso(0, 13, 30);
        next.userName = QStringLiteral("林志豪");
        small.nextBooking = next;
        rooms->rooms = {big, small};
    }
};
