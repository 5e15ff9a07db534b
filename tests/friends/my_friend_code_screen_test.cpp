// The my-code page offscreen over a local server: the code and its QR (decoded back from the
// drawn page), copying, a reset that keeps the old code until the new one has been fetched, and
// its failures.
#include "features/friends/friend_providers.h"
#include "features/friends/my_friend_code_screen.h"
#include "features/qr_login/data/qr_code_image.h"
#include "features/qr_login/views/qr_scanner.h"
#include "friend_pages_support.h"

#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

const QString kCodePath = u"/api/mirt/friends/code"_s;
const QString kResetPath = u"/api/mirt/friends/code/reset"_s;

// The link ends in the code but is not equal to it, so a test can tell which of the two was shown,
// drawn or copied.
QJsonObject codeAnswer(const QString& code) {
    return QJsonObject{{u"code"_s, code}, {u"qrUrl"_s, u"http://127.0.0.1:9/mirt/friend/"_s + code}};
}

class MyFriendCodeScreenTest : public FriendPageFixture {
protected:
    MyFriendCodeScreen* open() {
        screen = place(new MyFriendCodeScreen(*container));
        return screen;
    }
    // Empty while the code label is not there, as during loading or after a failure, so it can be
    // polled from the start.
    QString codeText() {
        auto* label = qobject_cast<QLabel*>(widget(u"friendCodeText"_s));
        return label ? label->text() : QString();
    }
    // What a phone reads from the page as drawn.
    std::optional<QString> scanned() {
        QWidget* qr = widget(u"friendQr"_s);
        if (!qr) return std::nullopt;
        // Decodes the widget's own pixels, so a fault in the drawing shows up and not just a wrong
        // text. No value comes back when there is no QR on the page.
        return qrTextInImage(qr->grab().toImage());
    }
    // Returns right after the confirming click, without waiting for the server. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void confirmReset() {
        click(u"friendCodeResetButton"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(u"friendResetConfirm"_s); }));
        EXPECT_EQ(widget(u"friendResetConfirm"_s)->property("text").toString(), u"確定重設"_s);
        click(u"friendResetConfirm"_s);
    }

    MyFriendCodeScreen* screen = nullptr;
};

TEST_F(MyFriendCodeScreenTest, TheOldCodeStaysUntilTheReloadAnswersThenTheNewCodeAndQr) {
    server.enqueue("GET", kCodePath, TestReply::data(codeAnswer(u"ABCD2345"_s)));
    // The reload is held while the reset itself answers at once with the new code. If WXYZ6789
    // appeared before the release, it would have been taken from the reset's answer instead of the
    // reload.
    server.enqueue("GET", kCodePath, heldReply(TestReply::data(codeAnswer(u"WXYZ6789"_s))));
    server.enqueue("POST", kResetPath, TestReply::data(codeAnswer(u"WXYZ6789"_s)));
    open();
    ASSERT_TRUE(waitUntil([&] { return codeText() == u"ABCD2345"_s; }));
    EXPECT_EQ(scanned(), u"http://127.0.0.1:9/mirt/friend/ABCD2345"_s);
    EXPECT_EQ(widget(u"friendQr"_s)->accessibleName(), u"我的好友 QR 碼"_s);

    confirmReset();
    // The held request shows that the reset went through and the reload is under way, which is the
    // moment when the old code must still stand.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kCodePath) == 1; }));
    EXPECT_EQ(codeText(), u"ABCD2345"_s);
    EXPECT_EQ(scanned(), u"http://127.0.0.1:9/mirt/friend/ABCD2345"_s);
    server.release(kCodePath);
    ASSERT_TRUE(waitUntil([&] { return codeText() == u"WXYZ6789"_s; }));
    EXPECT_EQ(scanned(), u"http://127.0.0.1:9/mirt/friend/WXYZ6789"_s);
    EXPECT_EQ(notice(), u"已重設好友碼，舊的好友碼與 QR 已失效"_s);
    EXPECT_EQ(server.requestsTo(kResetPath).size(), 1);
}

TEST_F(MyFriendCodeScreenTest, ARefusedResetSaysWhyAndKeepsTheCode) {
    // A 429 gets the app's own text in place of "too many", while a 500 shows the message the
    // server sent.
    const std::pair<TestReply, QString> cases[] = {
        {TestReply::error(429, u"too many"_s), u"操作太頻繁，請稍後再試"_s},
        {TestReply::error(500, u"重設壞了"_s), u"重設壞了"_s},
    };
    server.on("GET", kCodePath, [](const TestRequest&) { return TestReply::data(codeAnswer(u"ABCD2345"_s)); });
    open();
    ASSERT_TRUE(waitUntil([&] { return codeText() == u"ABCD2345"_s; }));
    // The request log keeps growing across the cases, so the expected number of resets is 1 in the
    // first round and 2 in the second.
    int asked = 0;
    for (const auto& [reply, text] : cases) {
        server.enqueue("POST", kResetPath, reply);
        confirmReset();
        ++asked;
        // Waiting for the reset to end as well matters because the button is expected to be
        // enabled right afterwards.
        ASSERT_TRUE(waitUntil([&] { return notice() == text && !screen->isResetting(); })) << text.toStdString();
        EXPECT_EQ(server.requestsTo(kResetPath).size(), asked) << "no retry";
        EXPECT_EQ(codeText(), u"ABCD2345"_s);
        EXPECT_TRUE(widget(u"friendCodeResetButton"_s)->isEnabled());
    }
}

TEST_F(MyFriendCodeScreenTest, ADismissedResetResetsNothing) {
    server.on("GET", kCodePath, [](const TestRequest&) { return TestReply::data(codeAnswer(u"ABCD2345"_s)); });
    open();
    ASSERT_TRUE(waitUntil([&] { return codeText() == u"ABCD2345"_s; }));
    click(u"friendCodeResetButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendResetCancel"_s); }));
    click(u"friendResetCancel"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"friendResetCancel"_s); }));
    // Lets a request sent by mistake go out before the log is checked to be empty.
    drainEvents();
    EXPECT_TRUE(server.requestsTo(kResetPath).isEmpty());
}

TEST_F(MyFriendCodeScreenTest, AFailedFirstLoadOffersRetryWhichLoads) {
    server.enqueue("GET", kCodePath, TestReply::error(500, u"壞了"_s));
    // Held, so that the loading state after the retry can be seen before the code arrives.
    server.enqueue("GET", kCodePath, heldReply(TestReply::data(codeAnswer(u"ABCD2345"_s))));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendCodeRetry"_s); }));
    // A fixed text is shown here, not the server's message, unlike a reset that fails with a 500.
    EXPECT_EQ(qobject_cast<QLabel*>(widget(u"friendCodeError"_s))->text(), u"無法取得好友碼"_s);
    click(u"friendCodeRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kCodePath) == 1; }));
    EXPECT_TRUE(shown(u"friendCodeLoading"_s));
    server.release(kCodePath);
    ASSERT_TRUE(waitUntil([&] { return codeText() == u"ABCD2345"_s; }));
}

TEST_F(MyFriendCodeScreenTest, CopyPutsTheCodeNotTheLinkOnTheClipboard) {
    server.on("GET", kCodePath, [](const TestRequest&) { return TestReply::data(codeAnswer(u"ABCD2345"_s)); });
    open();
    ASSERT_TRUE(waitUntil([&] { return codeText() == u"ABCD2345"_s; }));
    click(u"friendCodeCopyButton"_s);
    EXPECT_EQ(platform.clipboard->text(), u"ABCD2345"_s);
    EXPECT_EQ(notice(), u"已複製好友碼"_s);
}

TEST(FriendQrView, ATextNoCodeCanHoldShowsTheFailureText) {
    FriendQrView view;
    // The largest QR symbol holds 2953 bytes at level L, and a lower-case x has to be stored as a
    // byte, so 3000 of them fit in no symbol and the code stays null.
    view.setText(QString(3000, u'x'));
    EXPECT_TRUE(view.code().isNull());
    // Level L, the version chosen for the text: this one needs a larger symbol at M.
    const QString text = u"http://x/mirt/friend/ABCD2345"_s;
    view.setText(text);
    ASSERT_FALSE(view.code().isNull());
    // The text has 29 characters. Version 2 holds 32 bytes at level L but only 26 at M, so L gets
    // by with 25 modules a side where M needs version 3 with 29.
    EXPECT_EQ(view.code().width(), mirtQrCodeImage(text, MirtQrLevel::low).width());
    EXPECT_LT(view.code().width(), mirtQrCodeImage(text, MirtQrLevel::medium).width());
}

}  // namespace
