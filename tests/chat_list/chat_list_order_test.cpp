// The chat list's order kept from list to list: whatever changed, the rooms shown are the ones
// sorting and filtering the whole list gives.
#include "features/chat/views/chat_format.h"
#include "features/chats/list/chat_list_order.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qt::StringLiterals;

namespace {

QList<qint64> idsOf(const QList<MirtRoomView>& rooms) {
    QList<qint64> ids;
    for (const auto& r : rooms) ids.append(r.id);
    return ids;
}

}  // namespace

TEST(ChatListOrder, KeptOrderMatchesAWholeSortAndFilterAfterEveryChange) {
    std::mt19937 random(5);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // Few distinct times, so that ties fall to the id; some unreadable.
    const QList<std::optional<QString>> times = {
        std::nullopt, u"2026-01-01T00:00:00Z"_s, u"2026-01-01T08:00:00+08:00"_s,
        u"2026-01-02T00:00:00Z"_s, u"not a time"_s};
    const QStringList names = {u"設計"_s, u"Design"_s, u"design review"_s, u"午餐"_s};
    const auto makeRoom = [&](qint64 id) {
        MirtRoomView r;
        r.id = id;
        r.name = names[pick(names.size())];
        if (pick(4) == 0) r.pinnedAt = times[1 + pick(times.size() - 1)];
        r.lastMessageAt = times[pick(times.size())];
        if (pick(3) == 0) r.categoryId = 1 + pick(3);  // category 3 is not a current one
        return r;
    };
    const QList<ChatListOrder::Filter> filters = {
        {},
        {1, {1, 2}, {}},
        {-1, {1, 2}, {}},
        {std::nullopt, {1, 2}, u" design "_s},
        {2, {1, 2}, u"設"_s},
    };

    ChatListOrder order;
    QList<MirtRoomView> rooms;
    for (qint64 id = 1; id <= 40; ++id) rooms.append(makeRoom(id));
    ChatListOrder::Filter filter;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        switch (rooms.size() < 2 ? 2 : pick(10)) {
        case 0: filter = filters[pick(filters.size())]; break;
        case 1: rooms.removeAt(pick(int(rooms.size()))); break;
        case 2: rooms.insert(pick(int(rooms.size()) + 1), makeRoom(100 + step)); break;
        case 3:  // many at once
            for (auto& room : rooms) room = makeRoom(room.id);
            break;
        default: {
            auto& room = rooms[pick(int(rooms.size()))];
            room = makeRoom(room.id);
        }
        }
        // Mostly in order already, as the database hands it over; now and then not.
        if (pick(4) != 0) rooms = sortMirtRooms(rooms);
        const auto whole = filterMirtRooms(
            filterMirtRoomsByCategory(sortMirtRooms(rooms), filter.category, filter.categoryIds),
            filter.query);
        ASSERT_EQ(idsOf(order.shown(rooms, filter)), idsOf(whole));
        ASSERT_EQ(order.shown(rooms, filter), whole);
    }
}
