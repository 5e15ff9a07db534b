// The friend records' readers and writers, the code rule and the shared error texts.
#include "core/network/api_error.h"
#include "features/friends/mirt_friend_code.h"
#include "features/friends/mirt_friend_errors.h"
#include "features/friends/models/mirt_friend_models.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Text that does not parse, or is no object, gives an empty object. A slip in a sample therefore
// looks like missing fields, not like a parse error.
QJsonObject friendJson(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// The readers are lenient about optional fields and unknown words, which fall back to a default,
// and strict about ids, the request's user and the code, which throw MirtJsonError.
TEST(FriendRecords, ReadersTakeDefaultsAndRefuseWhatTheyMust) {
    // No state reads as online; a fraction is cut; the other fields keep their defaults.
    const auto f = MirtFriendView::fromJson(friendJson(R"({"id": 12.9})"));
    // The outer parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(f, (MirtFriendView{12, u""_s, std::nullopt, MirtUserState::online, u""_s, false, false}));
    const auto busy = MirtFriendView::fromJson(
        friendJson(R"({"id": 3, "name": "A", "avatar": "a.png", "state": "busy", "statusText": "s", "online": true, "isStaff": true})"));
    EXPECT_EQ(busy, (MirtFriendView{3, u"A"_s, u"a.png"_s, MirtUserState::busy, u"s"_s, true, true}));
    // An unknown state text also reads as the default.
    EXPECT_EQ(MirtFriendView::fromJson(friendJson(R"({"id": 3, "state": "asleep"})")).state, MirtUserState::online);

    const auto request = MirtFriendRequestView::fromJson(friendJson(R"({"id": 5, "user": {"id": 9}})"));
    // A request without a direction reads as incoming.
    EXPECT_EQ(request.direction, MirtFriendRequestDirection::incoming);
    EXPECT_EQ(request.user, (MirtFriendPeer{9, u""_s, std::nullopt}));
    EXPECT_EQ(request.ctime, std::nullopt);
    EXPECT_EQ(MirtFriendRequestView::fromJson(friendJson(R"({"id": 5, "user": {"id": 9}, "direction": "outgoing"})")).direction,
              MirtFriendRequestDirection::outgoing);

    const auto lookup = MirtFriendLookupRes::fromJson(friendJson(R"({"id": 4, "relation": "enemy", "requestId": 8})"));
    // A relation the reader does not know becomes none and does not fail the lookup, and the
    // fields beside it are still read.
    EXPECT_EQ(lookup.relation, MirtFriendRelation::none);
    EXPECT_EQ(lookup.requestId, 8);
    // The enumerator has a trailing underscore because friend is a C++ keyword; in the JSON the
    // word is plain.
    EXPECT_EQ(MirtFriendRequestResult::fromJson(friendJson(R"({"relation": "friend"})")).relation, MirtFriendRelation::friend_);
    // A missing qrUrl reads as empty, whereas a missing code is refused, as the last case below
    // shows.
    EXPECT_EQ(MirtFriendCodeRes::fromJson(friendJson(R"({"code": "ABCD2345"})")),
              (MirtFriendCodeRes{u"ABCD2345"_s, u""_s}));

    // Each read is wrapped in a function so that it throws inside EXPECT_THROW and not while the
    // table is being built. The name tells which case failed.
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"friend without id", [] { MirtFriendView::fromJson(friendJson(R"({"name": "x"})")); }},
        {"friend id as text", [] { MirtFriendView::fromJson(friendJson(R"({"id": "3"})")); }},
        {"request without user", [] { MirtFriendRequestView::fromJson(friendJson(R"({"id": 1})")); }},
        {"request user not an object", [] { MirtFriendRequestView::fromJson(friendJson(R"({"id": 1, "user": 9})")); }},
        {"peer without id", [] { MirtFriendRequestView::fromJson(friendJson(R"({"id": 1, "user": {}})")); }},
        {"lookup without id", [] { MirtFriendLookupRes::fromJson(friendJson(R"({"relation": "friend"})")); }},
        {"code missing", [] { MirtFriendCodeRes::fromJson(friendJson(R"({"qrUrl": "x"})")); }},
    };
    for (const auto& [name, read] : refused) EXPECT_THROW(read(), MirtJsonError) << name;
}

TEST(FriendRecords, WritersEmitEveryKeyWithNullsAndWireNames) {
    // Both optional fields are left unset, to show that the writer gives null for them and does
    // not drop the keys.
    const MirtFriendRequestView request{5, MirtFriendPeer{9, u"Ann"_s, std::nullopt}, MirtFriendRequestDirection::outgoing,
                                        std::nullopt};
    // Compared as text, so the order of the keys, the nulls and the spacing are part of the
    // expectation.
    EXPECT_EQ(mirtJsonText(request),
              R"({"id":5,"user":{"id":9,"name":"Ann","avatar":null},"direction":"outgoing","ctime":null})");
    EXPECT_EQ(mirtJsonText(MirtFriendView{1, u"B"_s, std::nullopt, MirtUserState::leave, u""_s, true, false}),
              R"({"id":1,"name":"B","avatar":null,"state":"leave","statusText":"","online":true,"isStaff":false})");
    // Here the avatar is set and the request id is not, so the two kinds of optional are each seen
    // with and without a value across these cases.
    EXPECT_EQ(mirtJsonText(MirtFriendLookupRes{4, u"C"_s, u"c.png"_s, MirtFriendRelation::friend_, std::nullopt}),
              R"({"id":4,"name":"C","avatar":"c.png","relation":"friend","requestId":null})");
    EXPECT_EQ(mirtJsonText(MirtFriendRequestResult{MirtFriendRelation::outgoing, 7}), R"({"relation":"outgoing","requestId":7})");
    EXPECT_EQ(mirtJsonText(MirtFriendCodeRes{u"ABCD2345"_s, u"q"_s}), R"({"code":"ABCD2345","qrUrl":"q"})");
    // Printing and hashing follow every field.
    EXPECT_EQ(MirtFriendCodeRes(u"ABCD2345"_s, u"q"_s).toString(), u"MirtFriendCodeRes(code: ABCD2345, qrUrl: q)"_s);
    // An avatar that is absent and one that is an empty text are different values and hash apart
    // here.
    EXPECT_NE(qHash(MirtFriendPeer{1, u"a"_s, {}}), qHash(MirtFriendPeer{1, u"a"_s, u""_s}));
}

// White space is taken out wherever it stands, letters become capitals, and what is left must be
// eight allowed characters: " ab cd\t2345 " becomes "abcd2345" and then "ABCD2345". Anything else
// gives no value; a wrong character is refused and not skipped, so "abcd-234" does not turn into a
// shorter code.
TEST(FriendCode, NormalisesTypedText) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u" ab cd\t2345 "_s, u"ABCD2345"_s},
        {u"\u3000abcd\u00a02345\u2003\u0085"_s, u"ABCD2345"_s},  // ideographic, no-break, em, next line
        {u"abcd-234"_s, std::nullopt},                     // a hyphen
        {u"ABCD2341"_s, std::nullopt},                     // the digit 1
        {u"ABCDEFGI"_s, std::nullopt},                     // the letter I
        {u"ABCD234"_s, std::nullopt},                      // 7 left
        {u"ABCD 23456"_s, std::nullopt},                   // 9 left
        {u""_s, std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(mirtNormalizeFriendCode(text), code) << text.toStdString();
    // No text at all is accepted as input and gives the same answer as an empty one.
    EXPECT_EQ(mirtNormalizeFriendCode(std::nullopt), std::nullopt);
}

// Makes an HTTP failure without a server. The default message differs from the fixed texts
// expected below, so a test can see whether the server's words or the app's own were chosen.
std::exception_ptr friendHttpError(int status, const QString& message = u"伺服器錯誤"_s) {
    ApiResponse response;
    response.statusCode = status;
    // Wrapped as an exception pointer with its type kept, which lets the text functions tell an
    // ApiError from any other exception.
    return std::make_exception_ptr(ApiError(ApiErrorKind::badResponse, ApiRequest{}, response, message));
}

TEST(FriendErrors, TextsByStatus) {
    // Stands for a failure that did not come from the HTTP client. Its "boom" must not reach the
    // user.
    const auto other = std::make_exception_ptr(std::runtime_error("boom"));
    // For 429 the fixed text wins over the message the error carries.
    EXPECT_EQ(mirtFriendErrorText(friendHttpError(429)), u"操作太頻繁，請稍後再試"_s);
    // With a text given for 404, that text replaces the error's own message.
    EXPECT_EQ(mirtFriendErrorText(friendHttpError(404, u"找不到"_s), u"對方已不是你的好友"_s), u"對方已不是你的好友"_s);
    EXPECT_EQ(mirtFriendErrorText(friendHttpError(404, u"找不到"_s)), u"找不到"_s);  // no notFound: the client's text
    EXPECT_EQ(mirtFriendErrorText(other), u"操作失敗，請稍後再試"_s);
    // The last argument replaces the general text for an error that is no ApiError; the 404 text
    // is left out with nullopt.
    EXPECT_EQ(mirtFriendErrorText(other, std::nullopt, u"解除失敗，請稍後再試"_s), u"解除失敗，請稍後再試"_s);
    // An HTTP error without a message gets the connection text, not the general one used for other
    // exceptions.
    EXPECT_EQ(mirtFriendErrorText(friendHttpError(500, u""_s)), u"連線失敗，請稍後再試"_s);

    // For a lookup, 404 and 400 have meanings of their own: no such code, and the user's own code.
    // The two cases after them show the same texts as the general function.
    EXPECT_EQ(mirtFriendLookupErrorText(friendHttpError(404)), u"找不到此好友碼"_s);
    EXPECT_EQ(mirtFriendLookupErrorText(friendHttpError(400)), u"這是你自己的好友碼"_s);
    EXPECT_EQ(mirtFriendLookupErrorText(friendHttpError(429)), u"操作太頻繁，請稍後再試"_s);
    EXPECT_EQ(mirtFriendLookupErrorText(other), u"操作失敗，請稍後再試"_s);

    EXPECT_EQ(mirtFriendsLoadErrorText(friendHttpError(404)), u"伺服器尚未支援好友功能"_s);
    // A failed load does not show the error's message; every case here but 404 gives the same
    // text.
    EXPECT_EQ(mirtFriendsLoadErrorText(friendHttpError(500)), u"載入好友失敗，請稍後再試"_s);
    EXPECT_EQ(mirtFriendsLoadErrorText(other), u"載入好友失敗，請稍後再試"_s);
}

}  // namespace
