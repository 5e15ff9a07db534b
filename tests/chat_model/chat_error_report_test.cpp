/*
 * Checks which chat errors are reported and which are left alone because the user is shown them
 * already. Errors are wrapped without a throw and passed to reportChatError while ReportCapture
 * stands in for the console, and the printed lines tell whether and how each was reported.
 */
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/models/mirt_sticker.h"

#include "core/network/api_error.h"
#include "core/utils/console.h"
#include "core/utils/error_reporter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Collects what the reporter prints while no crash-report service is up.
struct ReportCapture {
    QStringList lines;
    MirtConsole previous;
    ReportCapture() {
        // The sink holds this object's address, so a capture must stay where it was built; its
        // destructor puts the previous console back before lines is destroyed.
        previous = mirtSetConsole([this](const QString& line) { lines.append(line); });
        ErrorReporter::setCloudServicesReady(false);
    }
    ~ReportCapture() { mirtSetConsole(previous); }
};

template <class E>
std::exception_ptr errorOf(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(ChatErrorReport, ErrorsTheUserIsShownAreNotReported) {
    const std::exception_ptr shown[] = {
        errorOf(ChatSendRejected(u"訊息內容不可為空"_s)),
        errorOf(ChatSendFailed(u"送出失敗"_s)),
        errorOf(MirtTodoBusy()),
        errorOf(MirtChatDisposed()),
        errorOf(MirtTodoConflict(u"衝突"_s, std::nullopt)),
        errorOf(MirtUploadRejected(u"檔案不可超過 100MB"_s)),
        errorOf(MirtStickerNotLoadedError()),
    };
    ReportCapture capture;
    for (const auto& error : shown) {
        EXPECT_TRUE(mirtChatErrorIsShown(error));
        reportChatError(error, {}, u"傳送失敗"_s);
    }
    EXPECT_TRUE(capture.lines.isEmpty()) << capture.lines.join(u'\n').toStdString();
}

TEST(ChatErrorReport, EveryOtherErrorGoesToTheReporter) {
    ReportCapture capture;
    reportChatError(errorOf(MirtError(u"壞了"_s)), {}, u"傳送失敗"_s);
    // A plain disposed error is not the repository's own and is reported.
    reportChatError(errorOf(MirtDisposedError()), {}, u"收回失敗"_s);
    ApiRequest request;
    request.method = "POST";
    request.path = u"/api/mirt/messages"_s;
    ApiResponse response;
    response.statusCode = 500;
    reportChatError(errorOf(ApiError(ApiErrorKind::badResponse, request, response, u"x"_s)), {},
                    u"編輯失敗"_s);
    // An ApiError is printed by its kind and status, badResponse 500, and its own text x does not
    // appear, while the other two print their text after the label.
    EXPECT_EQ(capture.lines, (QStringList{u"[ErrorReporter] 傳送失敗 壞了"_s,
                                          u"[ErrorReporter] 收回失敗 disposed"_s,
                                          u"[ErrorReporter] 編輯失敗（badResponse 500）"_s}));
    // No error at all does not count as shown.
    EXPECT_FALSE(mirtChatErrorIsShown(nullptr));
}

}  // namespace
