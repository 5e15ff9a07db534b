/*
 * Checks which chat errors are reported and which are left out because the user is already shown
 * them. Each error is wrapped in an exception pointer and passed to the reporting function while a
 * capture object stands in as the sink for handled failures. The capture records the reason and
 * the described error as one line, so the tests can compare the texts or require that none
 * arrived.
 */
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/models/mirt_sticker.h"

#include "foundation/async/spawn.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Collects what reaches the foundation's sink of handled failures (start-up points it at the
// error reporter; tests/core holds that wiring to the reporter's texts).
struct CaughtCapture {
    QStringList reports;
    // Kept so that the destructor can put back the sink that was installed before.
    MirtCaughtErrorSink previous;
    CaughtCapture() {
        // The sink holds a pointer to this object, so the object must stay in place until its
        // destructor has replaced the sink.
        previous = mirtSetCaughtErrorSink(
            [this](std::exception_ptr error, const QString&, const QString& reason) {
                reports.append(reason + u' ' + mirtDescribeError(error));
            });
    }
    ~CaughtCapture() { mirtSetCaughtErrorSink(previous); }
};

template <class E>
std::exception_ptr errorOf(E e) {
    // The pointer stores the static type E, so callers must pass the concrete error; one passed as
    // its base class would be sliced.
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
    CaughtCapture capture;
    // Both halves matter: the predicate must recognise the error, and the reporter must act on it
    // by sending nothing to the sink.
    for (const auto& error : shown) {
        EXPECT_TRUE(mirtChatErrorIsShown(error));
        reportChatError(error, {}, u"傳送失敗"_s);
    }
    EXPECT_TRUE(capture.reports.isEmpty()) << capture.reports.join(u'\n').toStdString();
}

TEST(ChatErrorReport, EveryOtherErrorGoesToTheSinkOfHandledFailures) {
    CaughtCapture capture;
    reportChatError(errorOf(MirtError(u"壞了"_s)), {}, u"傳送失敗"_s);
    // A plain disposed error is not the repository's own and is reported.
    reportChatError(errorOf(MirtDisposedError()), {}, u"收回失敗"_s);
    // Standard exceptions are reported as well, described by their what() text.
    reportChatError(errorOf(std::runtime_error("io")), {}, u"編輯失敗"_s);
    EXPECT_EQ(capture.reports,
              (QStringList{u"傳送失敗 壞了"_s, u"收回失敗 disposed"_s, u"編輯失敗 io"_s}));
    // A null pointer holds no error, so it does not count as shown.
    EXPECT_FALSE(mirtChatErrorIsShown(nullptr));
}

}  // namespace
