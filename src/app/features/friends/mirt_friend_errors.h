#pragma once

#include <QtCore/QString>

#include <exception>
#include <optional>

class QWidget;

// The texts every friend page shows for a failure. 429 is "操作太頻繁，請稍後再試"; a 404 gives
// notFound when the page has one; otherwise mirtErrorText, with its catch-all text replaced by
// fallback.
QString mirtFriendErrorText(const std::exception_ptr& error, const std::optional<QString>& notFound = {},
                            const QString& fallback = QStringLiteral("操作失敗，請稍後再試"));
// A code lookup: 404 "找不到此好友碼", 400 "這是你自己的好友碼", else as above.
QString mirtFriendLookupErrorText(const std::exception_ptr& error);
// A list load: 404 means the server has no friends feature.
QString mirtFriendsLoadErrorText(const std::exception_ptr& error);
// The text for 4 s on the error colour, replacing the visible notice; nothing without a host.
void showFriendError(QWidget* context, const QString& text);
