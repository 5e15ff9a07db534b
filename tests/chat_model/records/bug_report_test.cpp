/*
 * Follows a bug report from a task card message to what a reader sees: the card taken from the
 * message's meta, its link and status tone, the detail record, and the text and images of
 * descriptions and comments. The fixture sets the web address before each test, because links and
 * relative addresses resolve against it, and restores the earlier addresses afterwards.
 * mirtSplitBugReportDescription cuts a description into body, system information and screenshots,
 * while mirtBugRichText turns one text into display text and a list of images.
 */
#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_service_config.h"

#include "fixture.h"
#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Report links resolve on the service's web address; the tests use a known one.
class BugReport : public ::testing::Test {
protected:
    // The addresses are shared state outside the fixture, so the whole set is saved first and only
    // webAddress is replaced in a copy.
    void SetUp() override {
        saved = mirtServiceAddresses();
        auto addresses = saved;
        addresses.webAddress = QUrl(u"https://velkin.test"_s);
        mirtSetServiceAddresses(addresses);
    }
    // GoogleTest runs this after a failed ASSERT too, so the test address does not leak into later
    // tests.
    void TearDown() override { mirtSetServiceAddresses(saved); }

    // Places any JSON value, not just an object, under meta.bugReport of an otherwise ordinary
    // taskCard message, so that a test varies the report alone.
    static MirtMessageView taskCard(const char* bugReport) {
        auto m = ruleMessage(u"1"_s, 1, MirtMessageKind::taskCard);
        m.meta = QJsonObject{{u"bugReport"_s, jsonValue(bugReport)}};
        return m;
    }

    MirtServiceAddresses saved;
};

// The card and link tests rely on these ids: task 5, board 2 and reporter 7. parentTaskId does not
// show up in the card, yet a report without it gives no card.
constexpr auto kReport =
    R"({"taskId":5,"boardId":2,"parentTaskId":1,"title":"當機","statusLabel":"處理中",)"
    R"("statusId":2,"reporterId":7,"reporterName":"Amy","project":"App"})";

TEST_F(BugReport, CardFromMessage) {
    const auto card = MirtBugReportCard::of(taskCard(kReport));
    ASSERT_TRUE(card);
    // The fields are given by position: task, board, project, title, reporter name, reporter id,
    // status id, status label, withdrawn. The neighbouring 7 and 2 are reporter and status, which
    // are easy to swap.
    EXPECT_EQ(*card, (MirtBugReportCard{5, 2, u"App"_s, u"當機"_s, u"Amy"_s, 7, 2, u"處理中"_s, false}));

    // Each entry breaks a single requirement: parentTaskId absent or 0, taskId as a text or with a
    // fraction, title absent, statusLabel not a text, and finally a report that is no object.
    for (const auto* bad : {
             R"({"taskId":5,"boardId":2,"title":"t","statusLabel":"s"})",
             R"({"taskId":5,"boardId":2,"parentTaskId":0,"title":"t","statusLabel":"s"})",
             R"({"taskId":"5","boardId":2,"parentTaskId":1,"title":"t","statusLabel":"s"})",
             R"({"taskId":5.5,"boardId":2,"parentTaskId":1,"title":"t","statusLabel":"s"})",
             R"({"taskId":5,"boardId":2,"parentTaskId":1,"statusLabel":"s"})",
             R"({"taskId":5,"boardId":2,"parentTaskId":1,"title":"t","statusLabel":3})",
             R"("report")",
         }) {
        EXPECT_FALSE(MirtBugReportCard::of(taskCard(bad))) << bad;
    }
    // The report itself stays valid here. A recall time, or another message kind, is enough by
    // itself to withhold the card.
    auto recalled = taskCard(kReport);
    recalled.recalledAt = u"2024-05-01T09:00:00Z"_s;
    EXPECT_FALSE(MirtBugReportCard::of(recalled));
    auto text = taskCard(kReport);
    text.kind = MirtMessageKind::text;
    EXPECT_FALSE(MirtBugReportCard::of(text));

    // Optional fields give way one at a time without costing the card: reporter 0 and a status id
    // written as text become nullopt, and a null project becomes an empty text.
    const auto bare = MirtBugReportCard::of(taskCard(
        R"({"taskId":5,"boardId":2,"parentTaskId":1,"title":"t","statusLabel":"s","reporterId":0,)"
        R"("statusId":"2","project":null,"withdrawn":true})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->reporterId, std::nullopt);
    EXPECT_EQ(bare->statusId, std::nullopt);
    EXPECT_EQ(bare->project, u""_s);
    EXPECT_TRUE(bare->withdrawn);
}

TEST_F(BugReport, LinksAndTones) {
    auto card = *MirtBugReportCard::of(taskCard(kReport));
    // With true as the second argument the link leads to the board, built from boardId 2 and
    // taskId 5. The user id does not matter then: 8 is not the reporter.
    EXPECT_EQ(mirtBugReportLink(card, true, 8),
              (MirtBugReportLink{u"在看板開啟"_s, QUrl(u"https://velkin.test/projects/2?task=5"_s)}));
    // With false, a link exists only for the reporter: user 7 matches reporterId, while user 8 and
    // an absent user get none.
    EXPECT_EQ(mirtBugReportLink(card, false, 7),
              (MirtBugReportLink{u"查看我的回報"_s,
                                 QUrl(u"https://velkin.test/projects/my-reports?report=5"_s)}));
    EXPECT_EQ(mirtBugReportLink(card, false, 8), std::nullopt);
    EXPECT_EQ(mirtBugReportLink(card, false, std::nullopt), std::nullopt);

    // Several ids share a tone, such as 2 with 9 and 6 with 10. Id 1 and an absent id are neutral.
    const struct {
        std::optional<qint64> statusId;
        MirtBugStatusTone tone;
    } tones[] = {{2, MirtBugStatusTone::warning}, {9, MirtBugStatusTone::warning},
                 {3, MirtBugStatusTone::success}, {6, MirtBugStatusTone::info},
                 {10, MirtBugStatusTone::info},   {7, MirtBugStatusTone::error},
                 {1, MirtBugStatusTone::neutral}, {std::nullopt, MirtBugStatusTone::neutral}};
    for (const auto& t : tones) {
        card.statusId = t.statusId;
        // The 0 only stands for an absent id in the failure text; the card itself keeps nullopt.
        EXPECT_EQ(mirtBugStatusTone(card), t.tone) << card.statusId.value_or(0);
    }
    // Status 3 alone gives success in the table above, so the neutral result shows that withdrawal
    // outranks the status. It also removes the link, even with true and the reporter's own id.
    card.statusId = 3;
    card.withdrawn = true;
    EXPECT_EQ(mirtBugStatusTone(card), MirtBugStatusTone::neutral);
    EXPECT_EQ(mirtBugReportLink(card, true, 7), std::nullopt);
    EXPECT_EQ(mirtEnumPrint(MirtBugStatusTone::info), u"MirtBugStatusTone.info"_s);
}

// The accepted rows are http or https addresses with a host, and paths with a single leading
// slash, which are resolved on the web address. Two leading slashes would name another host, so
// that form is refused, as are backslashes, control characters, other schemes and addresses
// without a host or scheme.
TEST_F(BugReport, SafeUri) {
    const struct {
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {u"https://cdn.test/a.png"_s, u"https://cdn.test/a.png"_s},
        {u"HTTP://Cdn.Test/a"_s, u"http://cdn.test/a"_s},
        {u"/files/a.png?x=1"_s, u"https://velkin.test/files/a.png?x=1"_s},
        {u"//evil.test/a.png"_s, std::nullopt},
        {u"/\\evil.test"_s, std::nullopt},
        {u"https://cdn.test\\@evil.test/"_s, std::nullopt},
        {u"/a\tb"_s, std::nullopt},
        {u"https://cdn.test/a\nb"_s, std::nullopt},
        {u"https://cdn.test/\u007F"_s, std::nullopt},
        {u"https://cdn.test/\u0085"_s, std::nullopt},
        {u"javascript:alert(1)"_s, std::nullopt},
        {u"data:image/png;base64,AAAA"_s, std::nullopt},
        {u"file:///etc/passwd"_s, std::nullopt},
        {u"ftp://cdn.test/a"_s, std::nullopt},
        {u"cdn.test/a.png"_s, std::nullopt},
        {u"https:///a.png"_s, std::nullopt},
        {u"http://"_s, std::nullopt},
        {u"https://[::1/"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto uri = mirtBugSafeUri(c.text);
        // The text form is compared, which makes the lower-cased scheme and host visible; a
        // refusal stays nullopt on both sides.
        EXPECT_EQ(uri ? std::optional(uri->toString()) : std::nullopt, c.expected);
    }
}

TEST_F(BugReport, DetailReading) {
    // Wrong types do not fail this reader. The number in reporterName becomes an empty text, the
    // empty createdAt becomes nullopt, and the text "true" does not count as a true
    // deviceInfoHidden.
    const auto d = MirtBugReportDetail::fromJson(jsonObject(R"({
        "taskId": 5, "title": "t", "description": "desc", "reporterName": 3, "createdAt": "",
        "statusLabel": "處理中", "priorityLabel": "高", "dueDate": null, "pageUrl": "/p",
        "assignees": [{"name": "Amy"}, {"name": ""}, "Bob", {"id": 2}],
        "attachments": [{"id": 1, "name": "a.log", "url": "/f/a", "mimeType": ""}, {"name": "x"}, 7],
        "comments": [{"authorName": "Bo", "content": "**hi**", "createdAt": "2024-05-01"}, "x", {}],
        "deviceInfoHidden": "true"})"));
    EXPECT_EQ(d.description, u"desc"_s);
    EXPECT_EQ(d.reporterName, u""_s);
    EXPECT_EQ(d.createdAt, std::nullopt);
    EXPECT_EQ(d.priorityLabel, u"高"_s);
    EXPECT_EQ(d.dueDate, std::nullopt);
    EXPECT_EQ(d.pageUrl, u"/p"_s);
    // Only an object with a non-empty name is kept; the bare text "Bob" is dropped like the
    // nameless entries.
    EXPECT_EQ(d.assignees, (QList<QString>{u"Amy"_s}));
    // The entry with nothing but a name and the number 7 are dropped, and the empty mimeType
    // becomes nullopt.
    EXPECT_EQ(d.attachments, (QList<MirtBugReportAttachment>{{u"a.log"_s, u"/f/a"_s, std::nullopt}}));
    // The text "x" is dropped but the empty object stays as an empty comment, so two of three
    // entries remain.
    ASSERT_EQ(d.comments.size(), 2);
    EXPECT_EQ(d.comments[0], (MirtBugReportComment{u"Bo"_s, u"**hi**"_s, u"2024-05-01"_s}));
    EXPECT_EQ(d.comments[1], (MirtBugReportComment{}));
    // Without a commentTotal the total is the number of comments kept, 2 and not 3. A given total
    // wins, as the 12 below shows although no comments came with it.
    EXPECT_EQ(d.commentTotal, 2);
    EXPECT_FALSE(d.deviceInfoHidden);

    const auto counted = MirtBugReportDetail::fromJson(
        jsonObject(R"({"commentTotal": 12, "deviceInfoHidden": true, "assignees": {}})"));
    EXPECT_EQ(counted.commentTotal, 12);
    EXPECT_TRUE(counted.deviceInfoHidden);
    EXPECT_EQ(MirtBugReportDetail::fromJson({}), MirtBugReportDetail{});
}

TEST_F(BugReport, DescriptionGoldenCase) {
    // Combines the steps in one text: CRLF becomes a plain newline, both screenshot blocks are
    // lifted out, the separator line disappears, and runs of blank lines shrink to a single one.
    const QString description =
        u"第一段\r\n\r\n\r\n\r\n第二段\r\n**附件截圖：**\r\n- ![登入頁](https://cdn.test/a.png)\r\n"
        u"- ![](https://cdn.test/b.png)\r\n\r\n第三段\r\n\r\n---\r\n**瀏覽器：** Chrome 120\r\n"
        u"**裝置：** MacBook\r\n\r\n**附件截圖：**\r\n- ![](/files/c.png)"_s;
    const auto parts = mirtSplitBugReportDescription(description);
    EXPECT_EQ(parts.body, u"第一段\n\n第二段\n\n第三段"_s);
    EXPECT_EQ(parts.systemInfo, u"**瀏覽器：** Chrome 120\n**裝置：** MacBook"_s);
    // Unnamed screenshots are numbered by their place in the whole description, across both blocks
    // and counting named ones, hence 2 and 3 after the named first. Addresses stay as written; the
    // relative one is not resolved here.
    EXPECT_EQ(parts.screenshots, (QList<MirtBugScreenshot>{{u"登入頁"_s, u"https://cdn.test/a.png"_s},
                                                           {u"截圖 2"_s, u"https://cdn.test/b.png"_s},
                                                           {u"截圖 3"_s, u"/files/c.png"_s}}));
}

TEST_F(BugReport, DescriptionSplitting) {
    // A known label line opens the system information even without a separator and when indented,
    // as the Firefox row shows. Bold text with a colon is not enough: the 附件 row stays entirely in
    // the body.
    const struct {
        QString text;
        QString body;
        QString systemInfo;
    } cases[] = {
        // A separator followed by ordinary text does not split; a later one before a label does.
        {u"intro\n---\ntext\n----\n**URL：** /x\n**狀態碼：** 500"_s, u"intro\n---\ntext"_s,
         u"**URL：** /x\n**狀態碼：** 500"_s},
        {u"body\n  **瀏覽器：** Firefox\nmore"_s, u"body"_s, u"**瀏覽器：** Firefox\nmore"_s},
        {u"just text\n\n\n\nand more  "_s, u"just text\n\nand more"_s, u""_s},
        {u"**附件：** no label"_s, u"**附件：** no label"_s, u""_s},
        // Screenshots inside the system information stay there as text.
        {u"b\n---\n**時間：** now\n**附件截圖：**\n- ![](https://cdn.test/a.png)\nend"_s, u"b"_s,
         u"**時間：** now\n**附件截圖：**\n- ![](https://cdn.test/a.png)\nend"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto parts = mirtSplitBugReportDescription(c.text);
        EXPECT_EQ(parts.body, c.body);
        EXPECT_EQ(parts.systemInfo, c.systemInfo);
        // This holds for the last row too, where the image block is followed by "end". In the
        // golden description the block closes the text and is taken out.
        EXPECT_TRUE(parts.screenshots.isEmpty());
    }
    // A list line without an address is no screenshot.
    const auto parts =
        mirtSplitBugReportDescription(u"x\n**附件截圖：**\n- ![a]()\n- ![b](https://cdn.test/b)"_s);
    // The heading line leaves the body together with the list, although one of its two lines
    // yields no screenshot.
    EXPECT_EQ(parts.body, u"x"_s);
    EXPECT_EQ(parts.screenshots, (QList<MirtBugScreenshot>{{u"b"_s, u"https://cdn.test/b"_s}}));
}

TEST_F(BugReport, RichTextOfDescriptions) {
    const QUrl a(u"https://cdn.test/a.png"_s);
    // A usable image moves from the text to the list, leaving one space where it had spaces on
    // both sides and none where it had none. An unusable address leaves a placeholder and takes no
    // number: after the javascript address the next unnamed image is still 圖片 1. Balanced
    // parentheses belong to the address, as in p_(1).png. Bold marks are removed, and a mention
    // such as @[12:王小明] shrinks to its name.
    const struct {
        QString text;
        QString expected;
        QList<MirtBugImage> images;
    } cases[] = {
        {u"前\n\n![圖](https://cdn.test/a.png)\n\n後"_s, u"前\n\n後"_s, {{u"圖"_s, a}}},
        {u"- ![](https://cdn.test/a.png)\n\n正文"_s, u"正文"_s, {{u"圖片 1"_s, a}}},
        {u"看 ![x](https://cdn.test/a.png) 這裡"_s, u"看 這裡"_s, {{u"x"_s, a}}},
        {u"看![x](https://cdn.test/a.png)這裡"_s, u"看這裡"_s, {{u"x"_s, a}}},
        {u"結尾 ![x](https://cdn.test/a.png)"_s, u"結尾"_s, {{u"x"_s, a}}},
        {u"  ![x](https://cdn.test/a.png) 縮排"_s, u"  縮排"_s, {{u"x"_s, a}}},
        {u"![有空白](https://cdn.test/a b.png)"_s, u"[圖片：有空白]"_s, {}},
        {u"![](javascript:alert(1)) ![](<https://cdn.test/a.png> \"t\")"_s, u"[圖片]"_s,
         {{u"圖片 1"_s, a}}},
        {u"![p](https://cdn.test/p_(1).png)"_s, u""_s,
         {{u"p"_s, QUrl(u"https://cdn.test/p_(1).png"_s)}}},
        {u"![ 相對 ](/files/a.png)"_s, u""_s,
         {{u"相對"_s, QUrl(u"https://velkin.test/files/a.png"_s)}}},
        {u"**粗體** 字 @[12:王小明] 你好"_s, u"粗體 字 @王小明 你好"_s, {}},
        {u"\r\n  \r\n第一行\r第二行\u0000  \n\n"_s, u"第一行\n第二行"_s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto rich = mirtBugRichText(c.text);
        EXPECT_EQ(rich.text, c.expected);
        EXPECT_EQ(rich.images, c.images);
    }
}

TEST_F(BugReport, RichTextOfComments) {
    // With true as the second argument the bold marks stay and an address containing a space is
    // accepted, whereas the table above turns such an address into a placeholder. Mentions are
    // still shortened.
    const auto rich = mirtBugRichText(u"**粗** ![a b](https://cdn.test/x y.png)\n![](/f.png) 尾 @[3:Bo]"_s,
                                      true);
    EXPECT_EQ(rich.text, u"**粗**\n尾 @Bo"_s);
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_EQ(rich.images.size(), 2);
    EXPECT_EQ(rich.images[0].alt, u"a b"_s);
    // The number counts the named image before it, so the first unnamed image here is 圖片 2.
    EXPECT_EQ(rich.images[1], (MirtBugImage{u"圖片 2"_s, QUrl(u"https://velkin.test/f.png"_s)}));
    EXPECT_EQ(mirtBugRichText(u"![x](ftp://h/a)"_s, true).text, u"[圖片：x]"_s);
}

}  // namespace
