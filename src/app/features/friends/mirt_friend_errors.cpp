/*
 * Chooses the text for a failed friend request by HTTP status first and by the general error text
 * second, and shows it in the nearest snack bar host.
 */
#include "features/friends/mirt_friend_errors.h"

#include "core/network/api_error.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/views/mirt_error_text.h"

using namespace Qt::StringLiterals;

namespace {

// Empty both for an exception that isn't an ApiError and for one without a status. An empty
// optional equals no number, so callers' status tests fail and they reach their general text.
std::optional<int> friendErrorStatus(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    return api ? api->statusCode() : std::nullopt;
}

}  // namespace

QString mirtFriendErrorText(const std::exception_ptr& error, const std::optional<QString>& notFound,
                            const QString& fallback) {
    const auto status = friendErrorStatus(error);
    if (status == 429) return u"操作太頻繁，請稍後再試"_s;
    if (status == 404 && notFound) return *notFound;
    const QString text = mirtErrorText(error);
    // The catch-all is recognised by its exact wording, so this literal must stay equal to the one
    // mirtErrorText returns, or fallback is never used.
    return text == u"請稍後再試"_s ? fallback : text;
}

QString mirtFriendLookupErrorText(const std::exception_ptr& error) {
    const auto status = friendErrorStatus(error);
    if (status == 404) return u"找不到此好友碼"_s;
    if (status == 400) return u"這是你自己的好友碼"_s;
    return mirtFriendErrorText(error);
}

QString mirtFriendsLoadErrorText(const std::exception_ptr& error) {
    return friendErrorStatus(error) == 404 ? u"伺服器尚未支援好友功能"_s : u"載入好友失敗，請稍後再試"_s;
}

void showFriendError(QWidget* context, const QString& text) {
    if (!context) return;
    if (auto* host = MirtSnackBarHost::nearest(context)) {
        host->show(MirtSnackBarSpec(text, true), MirtSnackBarMode::replace);
    }
}
