// The member picker's candidates: the merge rule as a table, and the provider against the
// development back end (ana is staff with friends ben and cleo; cleo is a guest): who is asked
// for what, and each combination of failures.
#include "features/chat/views/mirt_error_text.h"
#include "features/friends/friend_providers.h"
#include "features/group/picker_candidates.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtUserView mergeContact(qint64 id, const QString& name) {
    MirtUserView user;
    user.id = id;
    user.name = name;
    user.email = name.toLower() + u"@team.test"_s;
    return user;
}

// Online is set and no e-mail is, so the merge test can check at its end that both facts reach the
// candidate.
MirtFriendView mergeFriend(qint64 id, const QString& name, bool staff) {
    MirtFriendView f;
    f.id = id;
    f.name = name;
    f.isStaff = staff;
    f.online = true;
    return f;
}

// Writes a candidate as its id plus s for staff or o for outside, so "3o" is outside person 3 and
// one comparison covers order, identity and flag.
QStringList mergeText(const QList<PickerCandidate>& list) {
    QStringList out;
    for (const auto& c : list) out << QString::number(c.user.id) + (c.isStaff ? u"s"_s : u"o"_s);
    return out;
}

TEST(PickerCandidatesMerge, DirectoryFirstEachPersonOnceAndFriendsByNameOnly) {
    // Ben is twice in the directory and once more among the friends, so the first case covers
    // repeats within one source and across both.
    const QList<MirtUserView> contacts{mergeContact(2, u"Ben"_s), mergeContact(4, u"Dan"_s), mergeContact(2, u"Ben"_s)};
    const QList<MirtFriendView> friends{mergeFriend(2, u"Ben"_s, true), mergeFriend(3, u"Cleo Martin"_s, false),
                                        mergeFriend(5, u"Eve"_s, false)};
    // The cases with a query pass no contacts, so their hits can come only from matching the
    // friends' names.
    struct Case {
        std::optional<QString> query;
        QList<MirtUserView> contacts;
        QStringList expected;
    };
    const Case cases[] = {
        {std::nullopt, contacts, {u"2s"_s, u"4s"_s, u"3o"_s, u"5o"_s}},  // Ben once, as staff
        {u"cleo"_s, {}, {u"3o"_s}},                                         // case-insensitive
        {u"MARTIN"_s, {}, {u"3o"_s}},
        {u"eve@"_s, {}, {}},  // never by e-mail
        {u"ben"_s, {}, {u"2s"_s}},  // a staff friend found by name keeps its flag
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mergeText(mirtMergePickerCandidates(c.contacts, friends, c.query)), c.expected)
            << c.query.value_or(u"<none>"_s).toStdString();
    }
    const auto merged = mirtMergePickerCandidates({}, friends, std::nullopt);
    EXPECT_TRUE(merged.at(0).user.email.isEmpty());
    EXPECT_TRUE(merged.at(0).user.online);
}

class PickerCandidatesDevTest : public DevTeamPageRig {
protected:
    ApiOptions controlOptions() {
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        return options;
    }
    // Counts logged GET requests by the start of their path, so longer paths under it count as
    // well. The log covers whatever was asked since clearLog(), which is why the tests clear it
    // after signing in.
    int served(const QString& path) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        const auto answer = await(client.get(u"/_dev/requests"_s, controlOptions()));
        int count = 0;
        for (const auto& entry : answer.data[u"data"_s].toArray()) {
            if (entry[u"method"_s] == u"GET"_s && entry[u"path"_s].toString().startsWith(path)) ++count;
        }
        return count;
    }
    void clearLog() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        await(client.del(u"/_dev/requests"_s, {}, controlOptions()));
    }
    // Plants a fault with a count of 1, so each failing case has to plant its own.
    void fail(const QString& path, const QString& message) {
        control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, path}, {u"status"_s, 500},
                                    {u"message"_s, message}, {u"count"_s, 1}});
    }
    // The candidates for no search, or the failure's text.
    std::pair<QStringList, QString> candidates() {
        // Makes the friends load again, so a call does not reuse what an earlier one fetched.
        container->invalidate(friendsProvider);
        const auto& provider = mirtPickerCandidatesProvider(std::nullopt);
        watch(provider);
        // A failure becomes its shown text beside an empty list of names, which lets one table
        // describe both outcomes.
        try {
            auto result = await(container->future(provider));
            QStringList names;
            for (const auto& c : result) names << c.user.name + (c.isStaff ? QString() : u"(外部)"_s);
            return {names, {}};
        } catch (const std::exception& e) {
            return {{}, mirtErrorText(e)};
        }
    }
};

TEST_F(PickerCandidatesDevTest, StaffGetTheDirectoryAndTheirFriendsOnce) {
    signInAs(u"ana"_s);
    clearLog();
    const auto [names, error] = candidates();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Ben is in the directory and also a friend of ana, so a count of 1 shows that the two were
    // merged.
    EXPECT_EQ(names.count(u"Ben"_s), 1);
    EXPECT_TRUE(names.contains(u"Dan"_s));
    // Friends who are not in the directory come after it, which puts Cleo last.
    EXPECT_EQ(names.last(), u"Cleo(外部)"_s);
    EXPECT_EQ(served(u"/api/mirt/contacts"_s), 1);
}

TEST_F(PickerCandidatesDevTest, AGuestGetsFriendsAloneWithoutAskingTheDirectory) {
    signInAs(u"cleo"_s);
    clearLog();
    const auto [names, error] = candidates();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(names, QStringList{u"安娜"_s});
    // Zero requests: for a guest the directory is not asked at all, rather than asked and ignored.
    EXPECT_EQ(served(u"/api/mirt/contacts"_s), 0);
}

TEST_F(PickerCandidatesDevTest, EachCombinationOfFailures) {
    struct Case {
        QString handle;
        bool contactsFail;
        bool friendsFail;
        QStringList names;
        QString error;
    };
    // For staff one working source is enough and its partner's failure goes unmentioned; only when
    // both fail is there an error. A guest has the friends alone, so their failure is the outcome.
    const Case cases[] = {
        {u"ana"_s, true, false, {u"Ben"_s, u"Cleo(外部)"_s}, {}},  // friends alone, no notice
        {u"ana"_s, false, true, {u"Ben"_s, u"Dan"_s}, {}},  // the directory alone
        {u"ana"_s, true, true, {}, u"通訊錄壞了"_s},                    // the directory's error
        {u"cleo"_s, false, true, {}, u"好友壞了"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle.toStdString() + (c.contactsFail ? " contacts" : "") + (c.friendsFail ? " friends" : ""));
        signInAs(c.handle);
        // Faults are planted after signing in, so that nothing asked for during sign-in can use
        // them up.
        if (c.contactsFail) fail(u"/api/mirt/contacts"_s, u"通訊錄壞了"_s);
        if (c.friendsFail) fail(u"/api/mirt/friends"_s, u"好友壞了"_s);
        const auto [names, error] = candidates();
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(error, c.error);
        // The watched provider is let go before signing out, so the next case starts its own load
        // under the next account.
        watches.clear();
        await(auth()->signOut());
    }
}

}  // namespace
