// The timeline's system rows: the day divider, the plain pills, the call and meeting cards, and
// the banner of a direct room whose peer the user blocked.
#include "core/config/theme/app_theme.h"
#include "features/call/views/call_record_card.h"
#include "features/chat/views/message/system_message_line.h"
#include "features/chats/conversation/mirt_blocked_banner.h"
#include "features/meeting/screens/meeting_system_cards.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"

#include <QtCore/QJsonObject>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace system_line_scenes {

// Stacks the system rows of a conversation in one column, below the blocked-peer banner and a day
// divider. systemLine builds a message whose meta names an event, and the rows share one card
// registry that the call and meeting features fill before any row is created. Rows with a plain
// event show the pill, and those with a call or meeting event show that feature's card.
MirtMessageView systemLine(const QString& id, QJsonObject meta, const QString& text = {}) {
    MirtMessageView m;
    m.id = id;
    m.roomId = 10;
    m.kind = MirtMessageKind::system;
    m.text = text;
    m.meta = std::move(meta);
    m.createdAt = u"2026-03-05T06:30:00Z"_s;
    return m;
}

// A static object, so the scene is registered during static initialisation, before main runs.
static const GalleryRegistrar galleryScene{GalleryScene{
    u"chat_views_system_lines"_s, QSize(640, 720), [](GalleryStage& stage) {
        auto container = std::make_shared<ProviderContainer>();
        stage.keep.push_back(container);
        auto* column = new QVBoxLayout(stage.root);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(10);
        auto* banner = new MirtBlockedBanner(*container, [](QString, qint64) {});
        banner->setPeer(2, u"王小明"_s);
        column->addWidget(banner);
        column->addWidget(new DateDivider(u"3月5日（週四）"_s));
        // One registry is shared by all six rows. Both features add their cards first, so a row
        // can find its card as soon as it is built.
        auto cards = std::make_shared<MirtSystemCards>();
        mirtAddCallSystemCards(*cards);
        mirtAddMeetingSystemCards(*cards);
        // This message has no text, so its wording has to come from the event name; the next one
        // brings its own text.
        column->addWidget(new SystemMessageLine(
            systemLine(u"s1"_s, QJsonObject{{u"event"_s, u"room_created"_s}}), true, true, false, cards));
        column->addWidget(new SystemMessageLine(
            systemLine(u"s2"_s, QJsonObject{{u"event"_s, u"quillow_event"_s}},
                       u"札沃：「首頁改版」已移到進行中，負責人王小明，預計下週三完成"_s),
            true, true, false, cards));
        // 754 seconds is 12 minutes and 34 seconds.
        column->addWidget(new SystemMessageLine(
            systemLine(u"s3"_s, QJsonObject{{u"event"_s, u"call_ended"_s}, {u"callId"_s, 3},
                                            {u"kind"_s, u"video"_s}, {u"status"_s, u"ended"_s},
                                            {u"durationSec"_s, 754}}),
            true, true, false, cards));
        // A missed call has no durationSec, since it never connected.
        column->addWidget(new SystemMessageLine(
            systemLine(u"s4"_s, QJsonObject{{u"event"_s, u"call_ended"_s}, {u"callId"_s, 4},
                                            {u"kind"_s, u"voice"_s}, {u"status"_s, u"missed"_s}}),
            true, false, false, cards));
        // The meeting starts 19 and a half hours after the message, on the following day.
        column->addWidget(new SystemMessageLine(
            systemLine(u"s5"_s, QJsonObject{{u"event"_s, u"meeting_scheduled"_s}, {u"code"_s, u"abc-defg-hij"_s},
                                            {u"title"_s, u"週會"_s}, {u"scheduledAt"_s, u"2026-03-06T02:00:00Z"_s}}),
            true, true, false, cards));
        // Has the same code and title as the scheduled meeting above, and 2700 seconds is 45
        // minutes.
        column->addWidget(new SystemMessageLine(
            systemLine(u"s6"_s, QJsonObject{{u"event"_s, u"meeting_summary"_s}, {u"code"_s, u"abc-defg-hij"_s},
                                            {u"title"_s, u"週會"_s}, {u"durationSec"_s, 2700},
                                            {u"summary"_s, u"確認首頁改版時程，下週三前完成設計稿。"_s}}),
            true, true, true, cards));
        // Takes up the height left over, so the rows keep their own height at the top.
        column->addStretch();
    }}};

}  // namespace system_line_scenes
