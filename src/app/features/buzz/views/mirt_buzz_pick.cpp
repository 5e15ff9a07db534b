/*
 * Chooses whom a buzz rings and turns a failed buzz into text. The choice is settled at once where
 * there is nothing to pick; otherwise a bottom sheet is shown and awaited. The sheet and the
 * waiting task share one result slot: the sheet fills it before it closes, and the task reads it
 * once the close reports a confirmation.
 */
#include "features/buzz/views/mirt_buzz_pick.h"

#include "core/network/api_error.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/buzz/views/mirt_buzz_target_sheet.h"
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

QString mirtBuzzErrorText(const std::exception_ptr& error) {
    const QString limited = u"打訊息太頻繁，請稍後再試"_s;
    if (const ApiError* api = mirtAsApiError(error); api && api->statusCode() == 429) {
        // A 429 without a response counts as having no body object. A body object that names
        // another reason falls through to mirtErrorText below.
        const QJsonValue body = api->response() ? api->response()->data : QJsonValue();
        if (!body.isObject()) return limited;
        const QJsonObject object = body.toObject();
        if (object.value(u"statusMessage"_s).toString() == u"mirt-buzz-rate-limited"_s ||
            object.value(u"message"_s).toString() == u"mirt-buzz-rate-limited"_s) {
            return limited;
        }
    }
    return mirtErrorText(error);
}

namespace {

QCoro::Task<std::optional<MirtBuzzTargetPick>> buzzPickRunSheet(QPointer<QWidget> context,
                                                                 MirtBuzzTargetSheet* content,
                                                                 std::shared_ptr<std::optional<MirtBuzzTargetPick>> result) {
    MirtBottomSheetSpec spec;
    spec.key = u"buzzTargetBottomSheet"_s;
    // Three quarters of the window height in whole pixels, 801 giving 600; the floor of 1 keeps
    // the limit positive for a window without height.
    spec.maxHeight = std::max(1, context->window()->height() * 3 / 4);
    auto showing = MirtBottomSheet::show(context, content, spec);
    const auto closed = co_await showing;
    // No value means the sheet closed without a confirmation, so the slot is not read.
    if (!closed) co_return std::nullopt;
    co_return *result;
}

QCoro::Task<std::optional<MirtBuzzTargetPick>> buzzPickAtOnce() { co_return MirtBuzzTargetPick{}; }
QCoro::Task<std::optional<MirtBuzzTargetPick>> buzzPickNone() { co_return std::nullopt; }

}  // namespace

QCoro::Task<std::optional<MirtBuzzTargetPick>> pickMirtBuzzTargets(QWidget* context, ProviderContainer& container,
                                                                   QList<MirtMention> mentions, qint64 myId,
                                                                   qint64 roomId, MirtRoomType roomType) {
    if (roomType == MirtRoomType::direct) return buzzPickAtOnce();
    const auto detail = container.read(mirtRoomDetailProvider(roomId)).valueOrNull();
    if (detail && mirtOtherMemberOptions(detail->members, myId).size() < 2) return buzzPickAtOnce();
    // Checked after the cases that need no sheet, so a null context still gets the empty pick
    // there.
    if (!context) return buzzPickNone();
    auto result = std::make_shared<std::optional<MirtBuzzTargetPick>>();
    auto* content = new MirtBuzzTargetSheet(container, roomId, myId, std::move(mentions), result);
    return buzzPickRunSheet(QPointer<QWidget>(context), content, std::move(result));
}
