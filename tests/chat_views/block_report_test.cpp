// Blocking and reporting people: which messages offer it, the report dialog, the block and
// unblock notices, and the toggle row, against the development back end's test team.
#include "chat_data/chat_session_rig.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/core_test_support.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/mirt_block_report.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a message with the fixed id 41. The sender is optional so that a case can leave it out,
// and callers set kind or recalledAt on the result for the system and recalled cases.
MirtMessageView messageFrom(std::optional<qint64> sender, QString name = u"Ben"_s) {
    MirtMessageView m;
    m.id = u"41"_s;
    m.senderId = sender;
    m.senderName = std::move(name);
    return m;
}

// The viewer's user id is passed as 1, so messageFrom(1) is the viewer's own message and
// messageFrom(2) someone else's. An empty name gives 此人 in the block entry instead of a blank.
TEST(BlockReportRules, WhichMessagesOfferReportAndBlock) {
    auto system = messageFrom(2);
    system.kind = MirtMessageKind::system;
    auto recalled = messageFrom(2);
    recalled.recalledAt = u"2025-01-01T00:00:00Z"_s;
    const struct {
        const char* what;
        MirtMessageView message;
        bool pending;
        QStringList texts;
    } cases[] = {
        {"someone else's", messageFrom(2), false, {u"檢舉"_s, u"封鎖 Ben"_s}},
        {"nameless sender", messageFrom(2, {}), false, {u"檢舉"_s, u"封鎖 此人"_s}},
        {"own", messageFrom(1), false, {}},
        {"system", system, false, {}},
        {"recalled", recalled, false, {}},
        {"not sent yet", messageFrom(2), true, {}},
        {"no sender", messageFrom(std::nullopt), false, {}},
    };
    // Each case is put to both functions: the yes-or-no answer has to agree with whether the menu
    // has entries, or a menu could be offered with nothing in it.
    for (const auto& c : cases) {
        QStringList texts;
        const auto entries = mirtReportMenuItems(c.message, c.pending, 1);
        for (const auto& e : entries) texts.append(e.text);
        EXPECT_EQ(texts, c.texts) << c.what;
        EXPECT_EQ(mirtCanReportMessage(c.message, c.pending, 1), !c.texts.isEmpty()) << c.what;
        // The size check guards the indexing below. A list of the wrong length has already failed
        // the comparison of texts above, so nothing slips past here.
        if (entries.size() == 2) {
            EXPECT_EQ(entries[0].key, u"menuReport"_s);
            EXPECT_EQ(entries[0].value, QVariant(u"report"_s));
            EXPECT_EQ(entries[1].key, u"menuBlock"_s);
            EXPECT_EQ(entries[1].value, QVariant(u"block"_s));
        }
    }
}

// The part in a shown window; a closed dialog waiting for deletion under the page does not count.
template <class W = QWidget>
W* dialogPart(const QString& key) {
    // A dialog is a top-level window even when it has a parent, so the search starts from all
    // top-level widgets. The same part can turn up under the page and under its dialog; what
    // decides is whether its own window is showing.
    for (auto* top : QApplication::topLevelWidgets()) {
        for (auto* found : top->findChildren<W*>(key)) {
            if (found->window()->isVisible()) return found;
        }
    }
    return nullptr;
}

// A press of a dialog's button, as a click on it does.
void clickPart(const QString& key) {
    // click() does nothing on a disabled button, which lets a test use this to show that a held
    // button sends nothing. A missing button fails the test, but the ASSERT returns from this
    // helper alone and the caller runs on.
    auto* button = dialogPart<QAbstractButton>(key);
    ASSERT_TRUE(button) << key.toStdString();
    button->click();
}

// Compares the window's own name, which dialogPart cannot do because findChildren leaves out the
// widget it is called on. Hidden dialogs are passed over, so null means that no such dialog is
// showing.
QDialog* openDialog(const QString& key) {
    for (auto* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key && top->isVisible()) return qobject_cast<QDialog*>(top);
    }
    return nullptr;
}

// The dialog on its own, with a submit function the test answers.
class ReportDialogTest : public ::testing::Test {
protected:
    // An ASSERT that returns early can leave the dialog open. It is sent for deletion here, while
    // the page given to ask is still alive, so that it does not turn up in the next test's search
    // of top-level widgets.
    void TearDown() override {
        if (auto* d = openDialog(u"reportDialog"_s)) d->deleteLater();
        drainEvents();
    }
    QWidget page;
};

// Takes one dialog through its states in order: no reason chosen, a reason chosen, sending, and
// answered. The gate keeps the submit function unfinished, so the sending state lasts until the
// test completes it.
TEST_F(ReportDialogTest, SubmitWaitsForAReasonAndNothingClosesItWhileSending) {
    page.show();
    QList<MirtReportBody> sent;
    auto gate = std::make_shared<Completer<void>>();
    // The body is recorded before the wait, so sent already holds one entry while the dialog is
    // still sending. Nothing captured is used after the wait.
    auto answer = MirtReportDialog::ask(&page, [&sent, gate](MirtReportBody body) -> QCoro::Task<void> {
        sent.append(body);
        auto waiting = gate->future();
        co_await std::move(waiting);
    });
    auto* submit = dialogPart<QPushButton>(u"reportSubmit"_s);
    ASSERT_TRUE(submit);
    EXPECT_FALSE(submit->isEnabled());
    // No reason is chosen yet, so the button is disabled and this click must not reach the submit
    // function.
    clickPart(u"reportSubmit"_s);
    EXPECT_TRUE(sent.isEmpty());

    auto* note = dialogPart<QPlainTextEdit>(u"reportNote"_s);
    note->setFocus();
    // 600 characters go in as one edit and 500 stay, so the limit has to cut a long paste as well
    // as stop single keys. The character is one UTF-16 unit, so size() counts characters here.
    note->insertPlainText(QString(600, u'字'));
    EXPECT_EQ(note->toPlainText().size(), 500) << "held to 500 while typing";
    EXPECT_EQ(dialogPart<QLabel>(u"reportNoteCounter"_s)->text(), u"500/500"_s);

    dialogPart<QRadioButton>(u"reportReason_harassment"_s)->click();
    ASSERT_TRUE(submit->isEnabled());
    clickPart(u"reportSubmit"_s);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].reason, MirtReportReason::harassment);

    // Sending: everything is held and neither Escape nor closing ends it.
    EXPECT_FALSE(dialogPart<QRadioButton>(u"reportReason_spam"_s)->isEnabled());
    EXPECT_FALSE(dialogPart<QCheckBox>(u"reportAlsoBlock"_s)->isEnabled());
    EXPECT_FALSE(dialogPart<QPushButton>(u"reportCancel"_s)->isEnabled());
    // While sending, the button's label gives way to the spinner inside it, so an empty text is
    // the expected state.
    EXPECT_TRUE(submit->text().isEmpty());
    EXPECT_TRUE(submit->findChild<MirtSpinner*>()->isVisibleTo(submit));
    auto* dialog = openDialog(u"reportDialog"_s);
    // Both ways out are tried before the events are drained, so a close that was merely put off to
    // the event loop would show in the check below.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    drainEvents();
    EXPECT_TRUE(openDialog(u"reportDialog"_s));

    gate->complete();
    // The answer holds false here, where the also-block box was left unticked. Cancelling gives no
    // value at all, so a caller can tell a report sent without a block from no report.
    EXPECT_EQ(await(std::move(answer)), std::optional<bool>(false));
}

// A reason is chosen first, so the submit button is ready. Cancelling must still leave the submit
// function uncalled and answer with no value.
TEST_F(ReportDialogTest, CancelAnswersNothing) {
    page.show();
    int calls = 0;
    auto answer = MirtReportDialog::ask(&page, [&calls](MirtReportBody) -> QCoro::Task<void> {
        ++calls;
        co_return;
    });
    dialogPart<QRadioButton>(u"reportReason_spam"_s)->click();
    clickPart(u"reportCancel"_s);
    EXPECT_EQ(await(std::move(answer)), std::nullopt);
    EXPECT_EQ(calls, 0);
}

// Signed in as ana against the team server; ben shares a direct room with her.
class BlockReportDevServerTest : public ::testing::Test {
protected:
    // The order matters: the error sink goes in first so that it catches errors from the setup
    // too, and the token is stored before the container exists, so that the auth provider finds a
    // session when it starts. Tests begin once auth has stopped loading.
    void SetUp() override {
        previousSink = mirtSetCaughtErrorSink(
            [this](std::exception_ptr, const QString&, const QString& reason) { reasons << reason; });
        server = devserver_e2e::startTeamServer(clock);
        tokens->token = devserver_e2e::sessionToken(*server, clock, u"ana"_s);
        auto overrides = chat_state_test::sessionOverrides(server->baseUrl(), clock, tokens, preferences);
        // The chat repository is null in these tests, so blocking and reporting have to work
        // without one.
        overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(authProvider);
        ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        // Ben's id is asked from the server under his own session, so the tests do not depend on a
        // fixed number in the seed.
        ben = await(devserver_e2e::apiFor(*server, clock, u"ben"_s)->me()).user.id;
        page.resize(480, 640);
        page.show();
        MirtSnackBarHost::of(&page)->setClock(clock);
    }
    // Dialogs go first, then the container, then events are drained. The old sink comes back last,
    // because the current one captures this fixture and must still take errors from work that ends
    // during the drain.
    void TearDown() override {
        if (auto* d = openDialog(u"reportDialog"_s)) d->deleteLater();
        if (auto* d = openDialog(u"blockConfirmDialog"_s)) d->deleteLater();
        container->dispose();
        drainEvents();
        mirtSetCaughtErrorSink(previousSink);
    }
    ProviderContainerHandle handle() { return container->handle(); }
    std::shared_ptr<MirtChatApi> api() { return container->read(mirtChatApiProvider); }
    QSet<qint64> blocked() { return container->read(mirtBlocksProvider); }
    // Gives an empty string when no notice is showing, so a test can check for no notice and for a
    // given text in the same way.
    QString notice() {
        auto* host = MirtSnackBarHost::of(&page);
        return host->current() ? host->current()->text() : QString();
    }
    // Reads back what the server stored, through a separate client that carries the control token
    // instead of ana's session. This shows that a report arrived, whatever the dialog says.
    QJsonArray serverReports() {
        ApiClient control(ApiClientSettings{server->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, server->controlToken());
        return await(control.get(u"/_dev/reports"_s, options)).data[u"data"_s].toArray();
    }
    // Without a message from ben this records a failure and returns an empty message, so the test
    // goes on but is already marked as failed.
    MirtMessageView bensMessage() {
        for (const auto& m : await(api()->messages(20, 50)).messages) {
            if (m.senderId == ben) return m;
        }
        ADD_FAILURE() << "the seed's direct room has no message of ben";
        return {};
    }

    ReporterCapture console;
    // Members are destroyed in reverse order, so the page and the container go before the
    // preferences, tokens, server and clock that they were given. Keep that order when adding a
    // field.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::shared_ptr<chat_state_test::MemoryTokens> tokens = std::make_shared<chat_state_test::MemoryTokens>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::unique_ptr<ProviderContainer> container;
    MirtCaughtErrorSink previousSink;
    // Reasons of errors that the app caught and passed to the sink. A test that expects a clean
    // run checks that this stays empty.
    QStringList reasons;
    qint64 ben = 0;
    QWidget page;
};

// The flow ends after the report and the block are both done, so one await covers them. The note
// goes in with two spaces on each side and must reach the server trimmed.
TEST_F(BlockReportDevServerTest, AReportWithAlsoBlockArrivesAndBlocksWithOneNotice) {
    const auto message = bensMessage();
    auto flow = showMirtReportDialog(&page, handle(), message);
    ASSERT_FALSE(dialogPart<QPushButton>(u"reportSubmit"_s)->isEnabled());
    dialogPart<QRadioButton>(u"reportReason_spam"_s)->click();
    dialogPart<QPlainTextEdit>(u"reportNote"_s)->setPlainText(u"  廣告連結  "_s);
    dialogPart<QCheckBox>(u"reportAlsoBlock"_s)->setChecked(true);
    clickPart(u"reportSubmit"_s);
    await(std::move(flow));

    EXPECT_EQ(notice(), u"已收到檢舉，我們會在 24 小時內處理"_s) << "the block adds no second notice";
    // An empty queue shows that a block notice is not just waiting behind the visible one.
    EXPECT_EQ(MirtSnackBarHost::of(&page)->queuedCount(), 0);
    const auto reports = serverReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0][u"messageId"_s].toString(), message.id);
    EXPECT_EQ(reports[0][u"reason"_s].toString(), u"spam"_s);
    EXPECT_EQ(reports[0][u"note"_s].toString(), u"廣告連結"_s);
    EXPECT_TRUE(blocked().contains(ben));
    EXPECT_EQ(await(api()->me()).blockedUserIds, QList<qint64>{ben});
    EXPECT_TRUE(reasons.isEmpty());
}

// The flow stays open through the refusal: the dialog keeps the chosen reason and the note, and
// submit is enabled again. It ends on cancel, and then no notice may show, since nothing was
// reported.
TEST_F(BlockReportDevServerTest, ARefusedReportKeepsTheDialogWithItsError) {
    auto unseen = bensMessage();
    unseen.id = u"999999"_s;  // no such message: the server answers 404
    auto flow = showMirtReportDialog(&page, handle(), unseen);
    dialogPart<QRadioButton>(u"reportReason_other"_s)->click();
    dialogPart<QPlainTextEdit>(u"reportNote"_s)->setPlainText(u"說明"_s);
    clickPart(u"reportSubmit"_s);
    auto* error = dialogPart<QLabel>(u"reportError"_s);
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_TRUE(error->text().startsWith(u"檢舉失敗："_s)) << error->text().toStdString();
    EXPECT_TRUE(dialogPart<QRadioButton>(u"reportReason_other"_s)->isChecked());
    EXPECT_EQ(dialogPart<QPlainTextEdit>(u"reportNote"_s)->toPlainText(), u"說明"_s);
    EXPECT_TRUE(dialogPart<QPushButton>(u"reportSubmit"_s)->isEnabled()) << "a retry sends again";
    EXPECT_TRUE(serverReports().isEmpty());

    clickPart(u"reportCancel"_s);
    await(std::move(flow));
    EXPECT_TRUE(notice().isEmpty());
}

// The steps share one server and run in order, each starting from the state the last one left:
// block, unblock, then block again with an empty name, which the notice shows as 此人.
TEST_F(BlockReportDevServerTest, BlockAndUnblockNotices) {
    const struct {
        const char* what;
        QString name;
        bool block;
        bool ok;
        QString notice;
    } steps[] = {
        {"block", u"Ben"_s, true, true, u"已封鎖 Ben"_s},
        {"unblock", u"Ben"_s, false, true, u"已解除封鎖 Ben"_s},
        {"nameless", u""_s, true, true, u"已封鎖 此人"_s},
    };
    for (const auto& s : steps) {
        auto change = s.block ? mirtBlockUser(&page, handle(), s.name, ben) : mirtUnblockUser(&page, handle(), s.name, ben);
        EXPECT_EQ(await(std::move(change)), s.ok) << s.what;
        EXPECT_EQ(notice(), s.notice) << s.what;
        EXPECT_EQ(blocked().contains(ben), s.block) << s.what;
    }
    // The server knows no user with this id, so the block is refused: the answer is false, the
    // notice tells of the failure and the id must not stay in the blocked set.
    EXPECT_FALSE(await(mirtBlockUser(&page, handle(), u"Nobody"_s, 987654)));
    EXPECT_TRUE(notice().startsWith(u"封鎖失敗："_s)) << notice().toStdString();
    EXPECT_FALSE(blocked().contains(987654)) << "put back after the refusal";
    EXPECT_FALSE(await(mirtBlockUser(nullptr, handle(), u"Nobody"_s, 987654))) << "no view: no notice, still an answer";
}

// Clicks the row three times: block and cancel, block and confirm, then unblock, which needs no
// dialog. The title names what the next click will do, so it changes with the blocked state.
TEST_F(BlockReportDevServerTest, TheToggleRowConfirmsBeforeBlockingAndUnblocksAtOnce) {
    MirtBlockToggleTile tile(*container, ben, u"Ben"_s, &page);
    tile.show();
    auto* title = tile.findChild<QLabel*>(u"blockToggleTitle"_s);
    EXPECT_EQ(title->text(), u"封鎖 Ben"_s);
    EXPECT_FALSE(tile.findChild<QLabel*>(u"blockToggleSubtitle"_s)->isVisibleTo(&tile));

    QTest::mouseClick(&tile, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return openDialog(u"blockConfirmDialog"_s) != nullptr; }));
    EXPECT_EQ(openDialog(u"blockConfirmDialog"_s)->windowTitle(), u"封鎖 Ben？"_s);
    clickPart(u"blockConfirmDialogCancel"_s);
    ASSERT_TRUE(waitUntil([] { return openDialog(u"blockConfirmDialog"_s) == nullptr; }));
    // A round trip to the server after the answer: a block sent on it would have gone first.
    EXPECT_EQ(await(api()->me()).blockedUserIds, QList<qint64>{}) << "cancelled: nothing sent";
    EXPECT_FALSE(blocked().contains(ben));

    QTest::mouseClick(&tile, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return dialogPart<QPushButton>(u"blockConfirm"_s) != nullptr; }));
    clickPart(u"blockConfirm"_s);
    // Waits for the notice and for the row to be enabled again. A click sent while the row is
    // still disabled would be lost, and the unblock step below would time out.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已封鎖 Ben"_s && tile.isEnabled(); }));
    EXPECT_EQ(title->text(), u"解除封鎖 Ben"_s);
    EXPECT_EQ(tile.findChild<QLabel*>(u"blockToggleSubtitle"_s)->text(), u"解除後會再看到對方的訊息"_s);

    QTest::mouseClick(&tile, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已解除封鎖 Ben"_s && tile.isEnabled(); }));
    EXPECT_EQ(title->text(), u"封鎖 Ben"_s);
    EXPECT_FALSE(blocked().contains(ben));
}

}  // namespace
