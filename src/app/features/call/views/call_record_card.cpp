#include "features/call/views/call_record_card.h"

using namespace Qt::StringLiterals;

namespace {
QString callIcon(const MirtCallEndedMeta& record) {
    if (record.status != MirtCallStatus::ended) return u"phone_missed"_s;
    return record.kind == MirtCallKind::video ? u"videocam"_s : u"call"_s;
}
}  // namespace

CallRecordCard::CallRecordCard(const MirtCallEndedMeta& record, const QString& timeLabel, qint64, bool, bool,
                               QWidget* parent)
    : MirtSystemCard(callIcon(record), mirtCallEndedText(record), timeLabel,
                     record.status != MirtCallStatus::ended, parent) {
    setObjectName(u"callRecordCard_"_s + QString::number(record.callId));
}

void mirtAddCallSystemCards(MirtSystemCards& cards) {
    cards[MirtSystemEvent::callEnded] = [](const MirtSystemCardInput& in) -> QWidget* {
        const auto record = MirtCallEndedMeta::tryParse(in.message.meta);
        if (!record) return nullptr;
        return new CallRecordCard(*record, mirtBubbleTime(in.message.createdAt), in.message.roomId,
                                  in.canCall, in.groupRoom);
    };
}
