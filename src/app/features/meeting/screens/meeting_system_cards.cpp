/*
 * Turns meeting messages into timeline cards. mirtAddMeetingSystemCards stores a maker per event;
 * a maker parses the message's meta and returns a card, or null when the meta doesn't fit. The
 * card classes only choose the icon, title and text for their base.
 */
#include "features/meeting/screens/meeting_system_cards.h"

using namespace Qt::StringLiterals;

MeetingSystemCard::MeetingSystemCard(const MirtMessageView& message, const MirtMeetingMessageMeta& notice,
                                     QWidget* parent)
    : MirtSystemCard(u"event_note"_s, notice.title.isEmpty() ? u"會議"_s : notice.title,
                     mirtSystemText(message) + u" · "_s + mirtBubbleTime(message.createdAt), false, parent) {
    setObjectName(u"meetingSystemCard_"_s + message.id);
}

// Highlights, joined into one line, replace the message's system text; that text is used only when
// there are none.
MeetingSummaryCard::MeetingSummaryCard(const MirtMessageView& message, const MirtMeetingSummaryCard& summary,
                                       bool, QWidget* parent)
    : MirtSystemCard(u"description"_s, summary.title,
                     summary.summary.highlights.isEmpty() ? mirtSystemText(message)
                                                        : summary.summary.highlights.join(u"・"_s), false,
                     parent) {
    setObjectName(u"meetingSummaryCard_"_s + message.id);
}

void mirtAddMeetingSystemCards(MirtSystemCards& cards) {
    // The card is created without a parent, so whoever calls the maker must take ownership and
    // handle null.
    const MirtSystemCardMaker notice = [](const MirtSystemCardInput& in) -> QWidget* {
        const auto meta = MirtMeetingMessageMeta::tryParse(in.message.meta);
        if (!meta || meta->code.isEmpty()) return nullptr;
        return new MeetingSystemCard(in.message, *meta);
    };
    // Scheduled and ended meetings share one maker; assigning replaces an earlier entry for the
    // event.
    cards[MirtSystemEvent::meetingScheduled] = notice;
    cards[MirtSystemEvent::meetingEnded] = notice;
    cards[MirtSystemEvent::meetingSummary] = [](const MirtSystemCardInput& in) -> QWidget* {
        const auto summary = MirtMeetingSummaryCard::tryParse(in.message.meta);
        if (!summary) return nullptr;
        return new MeetingSummaryCard(in.message, *summary, in.archived);
    };
}
