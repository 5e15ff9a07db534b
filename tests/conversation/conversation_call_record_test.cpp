// A finished call's card in a signed-in conversation against the development back end: it
// offers the call-back, takes it away while another member's call runs in the room and offers it
// again once that call ends, all on the same row.
#include "core/network/api_client.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/data/mirt_call_api.h"
#include "features/call/views/call_record_card.h"
#include "features/chat/views/message/system_message_line.h"
#include "features/chats/conversation/conversation_pane.h"
#include "support/dev_team_page_rig.h"

#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace conversation_call_record_test {

class ConversationCallRecordTest : public DevTeamPageRig {
protected:
    ConversationCallRecordTest() {
        extraOverrides.push_back(mirtSystemCardsProvider.overrideWith([](Ref ref) {
            auto cards = std::make_shared<MirtSystemCards>();
            mirtAddCallSystemCards(*cards, ref.container().handle());
            return std::shared_ptr<const MirtSystemCards>(std::move(cards));
        }));
    }
    void TearDown() override {
        delete pane.data();
        ben.reset();
        DevTeamPageRig::TearDown();
    }
    std::unique_ptr<MirtCallApi> apiFor(const QString& user) {
        ApiClientSettings settings{dev->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, user));
        return std::make_unique<MirtCallApi>(std::make_shared<ApiClient>(settings, clock));
    }
    // Ben places a call in the room and the server ends it unanswered: a missed call's record.
    qint64 missedCall(qint64 roomId) {
        const auto started = await(ben->start(roomId, MirtCallKind::voice));
        control(u"/_dev/calls/%1/end"_s.arg(started.call.id), {});
        return started.call.id;
    }
    CallRecordCard* card(qint64 callId) {
        return qobject_cast<CallRecordCard*>(mirtFindKey(u"callRecord_%1"_s.arg(callId)).widget.data());
    }

    std::unique_ptr<MirtCallApi> ben;
    QPointer<ConversationPane> pane;
};

TEST_F(ConversationCallRecordTest, TheCallBackFollowsCallsElsewhereWithoutANewRow) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    watch(mirtCallControllerProvider);
    ben = apiFor(u"ben"_s);
    const qint64 first = missedCall(20);

    pane = new ConversationPane(*container, 20, false, std::nullopt, std::nullopt, &page);
    page.setLayout(new QVBoxLayout);
    page.layout()->addWidget(pane);
    ASSERT_TRUE(waitUntil([&] { return card(first) && card(first)->callBackOffered(); }))
        << mirtVisibleKeys().join(u' ').toStdString();
    QPointer<CallRecordCard> record = card(first);
    QPointer<QWidget> row = record->parentWidget();
    ASSERT_TRUE(qobject_cast<SystemMessageLine*>(row.data()));
    EXPECT_EQ(record->title(), u"未接來電"_s);
    EXPECT_TRUE(shown(u"callRecordCallBack"_s));

    // Ben's next call rings in the room: no call-back while it runs, then it comes back.
    const auto second = await(ben->start(20, MirtCallKind::video));
    ASSERT_TRUE(waitUntil([&] { return record && !record->callBackOffered(); }));
    EXPECT_FALSE(shown(u"callRecordCallBack"_s));
    control(u"/_dev/calls/%1/end"_s.arg(second.call.id), {});
    ASSERT_TRUE(waitUntil([&] { return record && record->callBackOffered(); }));
    EXPECT_TRUE(shown(u"callRecordCallBack"_s));
    EXPECT_EQ(card(first), record.data()) << "the same card";
    EXPECT_EQ(record->parentWidget(), row.data()) << "on the same row";
    // The second call left its own record beside the first.
    ASSERT_TRUE(waitUntil([&] { return card(second.call.id) != nullptr; }));
}

}  // namespace conversation_call_record_test
