/*
 * Checks how a system message in the timeline is shown: as a card when one of the registered card
 * builders accepts its meta, otherwise as a plain text pill. Tests write the meta as JSON,
 * systemMessage() wraps it in a message, and appCards() supplies the call and meeting builders.
 * The layout test then checks the height a card line takes, and the last test checks the parser of
 * the meeting summary on its own.
 */
#include "features/call/views/call_record_card.h"
#include "features/chat/views/message/system_message_line.h"
#include "features/meeting/screens/meeting_system_cards.h"
#include "features/meeting/models/mirt_meeting_summary_card.h"

#include <QtCore/QJsonDocument>
#include <QtWidgets/QVBoxLayout>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Text that is not valid JSON ends up as an empty object without any error. The id 5 returns in
// the keys of the meeting cards, while the call card is keyed by its callId.
MirtMessageView systemMessage(const char* meta) {
    MirtMessageView m;
    m.id = u"5"_s;
    m.roomId = 3;
    m.kind = MirtMessageKind::system;
    m.createdAt = u"2026-03-10T10:00:00Z"_s;
    m.meta = QJsonDocument::fromJson(meta).object();
    return m;
}

// The cards start-up hands the timeline: the calls' and the meetings'.
std::shared_ptr<const MirtSystemCards> appCards() {
    auto cards = std::make_shared<MirtSystemCards>();
    mirtAddCallSystemCards(*cards);
    mirtAddMeetingSystemCards(*cards);
    return cards;
}

TEST(SystemMessageLine, CallsAndMeetingsGetTheirCardsAndEverythingElseThePill) {
    struct Case {
        const char* meta;
        QString card;  // the card's key prefix, empty for the pill
    };
    // The event alone does not decide: a call still ringing and a summary without a code both fall
    // back to the pill.
    const Case cases[] = {
        {R"({"event":"call_ended","callId":9,"kind":"video","status":"ended","durationSec":65})", u"callRecord_9"_s},
        {R"({"event":"call_ended","callId":9,"kind":"voice","status":"ringing"})", u""_s},
        {R"({"event":"meeting_scheduled","code":"abc-defg-hij","title":"週會"})", u"meetingSystemCard_5"_s},
        {R"({"event":"meeting_ended","title":"週會"})", u""_s},
        {R"({"event":"meeting_summary","code":"abc-defg-hij","summary":"決議：下週上線"})", u"meetingSummaryCard_5"_s},
        {R"({"event":"meeting_summary","summary":"沒有代碼"})", u""_s},
        {R"({"event":"member_added"})", u""_s},
    };
    for (const auto& c : cases) {
        SystemMessageLine line(systemMessage(c.meta), true, true, false, appCards());
        EXPECT_EQ(line.card() ? line.card()->objectName() : QString(), c.card) << c.meta;
        // The text is filled in even when a card is shown.
        EXPECT_FALSE(line.text().isEmpty()) << c.meta;
    }
    // A message that loses its card on an update goes back to the pill.
    SystemMessageLine line(systemMessage(cases[0].meta), true, true, false, appCards());
    line.setMessage(systemMessage(cases[1].meta), true, true, false);
    EXPECT_EQ(line.card(), nullptr);
}

TEST(SystemMessageLine, ACardLineInAnOrdinaryLayoutIsAsTallAsItsCard) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* line = new SystemMessageLine(
        systemMessage(R"({"event":"call_ended","callId":9,"kind":"video","status":"ended","durationSec":65})"),
        true, true, false, appCards());
    layout->addWidget(line);
    // The stretch takes the spare height of the 400 px column, so the line is not pulled taller
    // than it asks to be.
    layout->addStretch();
    column.resize(480, 400);
    column.show();
    // Applies the layout at once, so the sizes can be read without waiting for events.
    layout->activate();
    ASSERT_TRUE(line->card());
    EXPECT_EQ(line->height(), line->card()->sizeHint().height());
    EXPECT_EQ(line->card()->geometry(), line->rect());
}

TEST(MeetingSummaryCardMeta, ReadsTheSummaryWithItsDefaults) {
    const auto parse = [](const char* text) {
        return MirtMeetingSummaryCard::tryParse(QJsonDocument::fromJson(text).object());
    };
    const auto full = parse(R"({"event":"meeting_summary","code":"c","title":"  週會 ","recordingId":4,
                                "durationSec":0,"summary":"s"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, u"週會"_s);
    EXPECT_EQ(full->recordingId, 4);
    // A length of 0 is read as unknown, not as a recording of zero seconds.
    EXPECT_EQ(full->durationSec, std::nullopt);
    // A title of blanks only is empty once trimmed, so the default title steps in.
    EXPECT_EQ(parse(R"({"event":"meeting_summary","code":"c","title":" "})")->title, u"會議"_s);
    EXPECT_FALSE(parse(R"({"event":"meeting_summary"})"));
    // The code is present but the event is another one, so both are required.
    EXPECT_FALSE(parse(R"({"event":"meeting_ended","code":"c"})"));
    EXPECT_FALSE(MirtMeetingSummaryCard::tryParse(std::nullopt));
}

}  // namespace
