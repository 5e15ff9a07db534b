// The notice after a message became a task and its "開啟", which opens only web pages.
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/todos/mirt_message_to_task.h"
#include "foundation/async/spawn.h"
#include "todo_rig.h"

#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace task_result_test {

// Checks which task links may be opened and what the user sees after pressing the notice's button.
// The first test calls mirtTaskLinkToOpen directly; the others go through
// showMirtMessageToTaskResult and press the button on the page's snack bar. TaskResultTest
// replaces the URL opener with its own coroutine, which records the address and then answers or
// throws as its flags say. Set the flags before openLink, because the click runs the opener and
// the helper returns the notice left afterwards.
TEST(TaskLinkToOpen, OnlyWebPagesOnAHostAreOpened) {
    const QString web = mirtServiceAddresses().webAddress.toString();
    struct Case {
        QString link;
        QString opened;  // empty: refused
    };
    const Case cases[] = {
        {u"/boards/1/tasks/2"_s, web + u"/boards/1/tasks/2"_s},
        {u"https://pm.example/tasks/9"_s, u"https://pm.example/tasks/9"_s},
        {u"http://pm.example/t"_s, u"http://pm.example/t"_s},
        {u"file:///etc/passwd"_s, {}},
        {u"velkin-evil://run"_s, {}},
        {u"mailto:a@b.test"_s, {}},
        {u"javascript:alert(1)"_s, {}},
        {u"https:///nohost"_s, {}},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        const auto url = mirtTaskLinkToOpen(c.link);
        EXPECT_EQ(url ? url->toString() : QString(), c.opened) << c.link.toStdString();
    }
}

class TaskResultTest : public TodoRig {
protected:
    TaskResultTest() {
        extraOverrides.push_back(mirtUrlOpenerProvider.overrideWithValue(MirtUrlOpenerFn([this](QUrl url) {
            return open(std::move(url), this);
        })));
    }
    // Static, with the fixture passed as a parameter: a coroutine keeps its parameters in its
    // frame but not a lambda's captures. The address is recorded before the throw, so failed
    // attempts count in opened too.
    static QCoro::Task<bool> open(QUrl url, TaskResultTest* self) {
        self->opened << url.toString();
        if (self->openerFails) throw std::runtime_error("no handler");
        co_return self->openerAnswer;
    }
    // Shows the notice for the link and presses "開啟"; the notice shown afterwards.
    QString openLink(const QString& link, bool existed = false) {
        MirtMessageToTaskRes result;
        result.url = link;
        result.existed = existed;
        showMirtMessageToTaskResult(&page, container->handle(), result);
        auto* bar = MirtSnackBarHost::of(&page)->current();
        EXPECT_TRUE(bar && bar->actionButton());
        // Without a button there is nothing to press. The empty return equals the result of a
        // successful opening, but the EXPECT above has already failed the test.
        if (!bar || !bar->actionButton()) return {};
        EXPECT_EQ(bar->actionButton()->text(), u"開啟"_s);
        bar->actionButton()->click();
        drainEvents();
        return notice();
    }

    QStringList opened;
    bool openerAnswer = true;
    bool openerFails = false;
};

TEST_F(TaskResultTest, TheNoticeSaysWhatHappenedAndOpensAWebLink) {
    MirtMessageToTaskRes result;
    result.url = u"https://pm.example/tasks/3"_s;
    result.existed = true;
    showMirtMessageToTaskResult(&page, container->handle(), result);
    EXPECT_EQ(notice(), u"這則已傳入過札沃"_s);
    EXPECT_EQ(openLink(u"https://pm.example/tasks/3"_s), QString());
    // The first notice was shown but not pressed, so one press gives one entry.
    EXPECT_EQ(opened, QStringList{u"https://pm.example/tasks/3"_s});
}

TEST_F(TaskResultTest, FileAndCustomSchemesAreNeverHandedToTheOpener) {
    EXPECT_EQ(openLink(u"file:///etc/passwd"_s), u"無法開啟連結"_s);
    EXPECT_EQ(openLink(u"velkin-evil://run?x=1"_s), u"無法開啟連結"_s);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(TaskResultTest, AnOpenerThatDeclinesOrFailsShowsThatTheLinkCouldNotOpen) {
    QStringList reasons;
    const auto previous = mirtSetCaughtErrorSink([&reasons](std::exception_ptr, const QString&, const QString& reason) {
        reasons << reason;
    });
    openerAnswer = false;
    EXPECT_EQ(openLink(u"/boards/1/tasks/2"_s), u"無法開啟連結"_s);
    // Declining is an answer, not an error: the user gets the notice but the sink hears nothing.
    EXPECT_TRUE(reasons.isEmpty());
    openerFails = true;
    EXPECT_EQ(openLink(u"/boards/1/tasks/2"_s), u"無法開啟連結"_s);
    // The sink holds a reference to the local reasons, so the previous one goes back before the
    // test ends.
    mirtSetCaughtErrorSink(previous);
    EXPECT_EQ(reasons, QStringList{u"開啟札沃任務連結失敗"_s});
    EXPECT_EQ(opened.size(), 2);
}

}  // namespace task_result_test
