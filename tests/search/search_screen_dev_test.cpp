// The search page end to end against the development back end: the signed-in user's search in
// all rooms and in one, a tap that opens the message, and a sign-out that starts the search over
// without a repository.
#include "features/search/search_results_list.h"
#include "features/search/search_screen.h"
#include "support/dev_team_page_rig.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace {

class SearchScreenDevTest : public DevTeamPageRig {
protected:
    void TearDown() override {
        delete screen;
        DevTeamPageRig::TearDown();
    }
    void open(std::optional<qint64> roomId = std::nullopt) {
        screen = new SearchScreen(
            *container, roomId, [this](qint64 room, const QString& id) { opened << u"%1/%2"_s.arg(room).arg(id); },
            clock, &page);
        screen->resize(page.size());
        screen->show();
    }
    QStringList titles() {
        QStringList out;
        for (const auto& r : static_cast<const SearchResultsModel*>(screen->list()->model())->rows()) {
            if (r.result) out << r.result->title() + u"|"_s + r.result->message.text;
        }
        return out;
    }
    qint64 roomNamed(const QString& name) {
        for (const auto& r : container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{})) {
            if (r.name == name) return r.id;
        }
        ADD_FAILURE() << "no room " << name.toStdString();
        return 0;
    }

    SearchScreen* screen = nullptr;
    QStringList opened;
};

TEST_F(SearchScreenDevTest, SearchesTheUsersRoomsOpensAResultAndStartsOverWhenSignedOut) {
    signInAs(u"ana"_s);
    const qint64 team = roomNamed(u"Team"_s);
    open();
    screen->field()->setText(u"SECOND"_s);
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{u"Team|second"_s}; })) << titles().join(u", ").toStdString();
    const auto first = static_cast<const SearchResultsModel*>(screen->list()->model())->rows().first().result->message;
    screen->list()->clicked(screen->list()->model()->index(0, 0));
    EXPECT_EQ(opened, QStringList{u"%1/%2"_s.arg(team).arg(first.id)});

    // Nobody signed in: the same text is searched again, and there is nothing to search with
    // (the search's unavailable error reads as signed out).
    await(auth()->signOut());
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"searchRetry"_s, &page)); }));
    auto* error = qobject_cast<QLabel*>(mirtFindKey(u"searchError"_s, &page).widget.data());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), u"搜尋失敗：尚未登入"_s);
    EXPECT_EQ(screen->field()->text(), u"SECOND"_s);
}

TEST_F(SearchScreenDevTest, OneRoomIsSearchedAloneUnderItsStoredName) {
    signInAs(u"ana"_s);
    const qint64 team = roomNamed(u"Team"_s);
    open(team);
    EXPECT_EQ(screen->field()->placeholderText(), u"搜尋「Team」的訊息"_s);
    screen->field()->setText(u"i"_s);
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return !titles().isEmpty(); }));
    for (const QString& t : titles()) {
        EXPECT_FALSE(t.endsWith(u"|hi ana"_s)) << "another room's message";
        EXPECT_FALSE(t.startsWith(u"Team|"_s)) << "one room: the sender heads the row";
    }
}

}  // namespace
