// The bug card's detail beyond its fields: the spinner, pictures, device information, copy
// buttons and, on the desktop layout, the message menu from its texts.
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/views/cards/bug_report_card.h"
#include "foundation/async/completer.h"
#include "support/await.h"
#include "support/fake_image_factory.h"

#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One detail that fills the card's parts. The text before the rule is the body with its own
// picture; after it come the browser line, which the card shows as device information, and a
// screenshot list whose second address must be refused.
MirtBugReportDetail partsDetail() {
    MirtBugReportDetail d;
    d.description = u"步驟說明\n\n![圖一](https://cdn.test/one.png)\n\n---\n**瀏覽器：** Chrome 120\n\n"
                    u"**附件截圖：**\n- ![登入頁](https://cdn.test/a.png)\n- ![壞的](javascript:alert(1))"_s;
    d.reporterName = u"王小明"_s;
    d.statusLabel = u"處理中"_s;
    d.deviceInfoHidden = true;
    // The middle entry has a refused address and takes no key, so broken.png becomes
    // bugReportAttachment_0 and log.pdf, third in this list, becomes bugReportAttachment_1.
    d.attachments = {
        {u"畫面.png"_s, u"https://cdn.test/broken.png"_s, u"image/png"_s},
        {u"bad.png"_s, u"javascript:alert(1)"_s, u"image/png"_s},
        {u"log.pdf"_s, u"https://cdn.test/log.pdf"_s, u"application/pdf"_s},
    };
    MirtBugReportComment comment;
    comment.authorName = u"阿美"_s;
    comment.content = u"已重現"_s;
    d.comments = {comment};
    d.commentTotal = 1;
    return d;
}

// The fixture's gate decides when the detail arrives, and opened and menus record what the card
// asks its surroundings to do.
class BugReportCardPartsTest : public ::testing::Test {
protected:
    std::unique_ptr<MirtBugReportCardView> card(bool selectable) {
        MirtBugReportCardInput in;
        in.card.title = u"登入按鈕沒有反應"_s;
        in.card.statusLabel = u"處理中"_s;
        in.messageId = u"101"_s;
        in.textColor = QColor(0x1d1b20);
        in.selectable = selectable;
        // The copy lets the loader share ownership of the gate without going through the fixture.
        // The loader waits on it before answering, so the loading state holds until a test
        // completes it.
        auto gate = this->gate;
        auto view = std::make_unique<MirtBugReportCardView>(
            in,
            [gate](QString) -> QCoro::Task<MirtBugReportDetail> {
                auto waiting = gate->future();
                co_await std::move(waiting);
                co_return partsDetail();
            },
            [this](QUrl url) -> QCoro::Task<bool> {
                opened.append(url.toString());
                co_return true;
            });
        view->setImageFactory(images);
        view->setMenuCallback([this](QWidget*, QPoint at) { menus.append(at); });
        view->resize(360, 900);
        view->show();
        return view;
    }
    // Counts a part as present if it would show whenever the card does, and skips hidden ones.
    // Null therefore means absent or hidden, which the tests treat alike.
    template <class W = QWidget>
    W* part(MirtBugReportCardView& view, const QString& key) {
        for (auto* w : view.findChildren<W*>(key)) {
            if (w->isVisibleTo(&view)) return w;
        }
        return nullptr;
    }
    // Works once per test, because the spinner check needs the gate still open. The last drain
    // gives the card time to build its widgets from the detail. A failed ASSERT here returns to
    // the test, which goes on.
    void openDetail(MirtBugReportCardView& view) {
        view.toggle();
        drainEvents();
        ASSERT_TRUE(part<MirtSpinner>(view, u"bugReportLoading"_s)) << "a spinner while it loads";
        gate->complete();
        ASSERT_TRUE(waitUntil([&] { return view.detail().has_value(); }));
        drainEvents();
    }

    std::shared_ptr<Completer<void>> gate = std::make_shared<Completer<void>>();
    std::shared_ptr<FakeImageFactory> images = std::make_shared<FakeImageFactory>();
    QStringList opened;
    QList<QPoint> menus;
};

TEST_F(BugReportCardPartsTest, PicturesDeviceInformationAndCopyButtons) {
    auto view = card(false);
    openDetail(*view);

    // Pictures: the body's, the accepted screenshot, an image attachment that fails to load.
    ASSERT_TRUE(part(*view, u"bugReportBodyImage_0"_s));
    ASSERT_TRUE(part(*view, u"bugReportShot_0"_s));
    EXPECT_FALSE(part(*view, u"bugReportShot_1"_s)) << "a refused address is left out";
    auto* picture = part(*view, u"bugReportAttachment_0"_s);
    ASSERT_TRUE(picture);
    // The picture fails to load but keeps its 120 by 80 place, and the click further down must
    // still open its address.
    EXPECT_EQ(picture->size(), QSize(120, 80));
    auto* pdf = part<QPushButton>(*view, u"bugReportAttachment_1"_s);
    ASSERT_TRUE(pdf) << "the refused attachment does not count";
    EXPECT_TRUE(pdf->text().contains(u"log.pdf"_s));
    EXPECT_FALSE(part(*view, u"bugReportAttachment_2"_s));
    QTest::mouseClick(part(*view, u"bugReportShot_0"_s), Qt::LeftButton);
    QTest::mouseClick(picture, Qt::LeftButton);
    // The exact list also shows that neither refused address was passed to the opener.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (QStringList{u"https://cdn.test/a.png"_s, u"https://cdn.test/broken.png"_s}));

    // Device information opens on request and stays open across a reload.
    EXPECT_FALSE(part(*view, u"bugReportDevice"_s));
    EXPECT_TRUE(part<QLabel>(*view, u"bugReportDeviceHidden"_s)->text().startsWith(u"系統資訊"_s));
    auto* toggle = part<QPushButton>(*view, u"bugReportDeviceToggle"_s);
    EXPECT_TRUE(toggle->text().startsWith(u"更多（裝置資訊）"_s));
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return part(*view, u"bugReportDevice"_s) != nullptr; }));
    EXPECT_TRUE(part<QLabel>(*view, u"bugReportDevice"_s)->text().contains(u"Chrome 120"_s));
    EXPECT_TRUE(part<QPushButton>(*view, u"bugReportDeviceToggle"_s)->text().startsWith(u"收合裝置資訊"_s));
    // The gate is already complete, so this reload gets its detail without another release.
    view->load(true);
    ASSERT_TRUE(waitUntil([&] { return part(*view, u"bugReportDevice"_s) != nullptr; }));

    // Copy buttons for the body, the device block and each comment.
    const QString body = part<QLabel>(*view, u"bugReportBody"_s)->text();
    EXPECT_TRUE(part(*view, u"bugReportCopyDevice"_s));
    EXPECT_TRUE(part(*view, u"bugReportCopyComment_0"_s));
    auto* copy = part<QToolButton>(*view, u"bugReportCopyBody"_s);
    ASSERT_TRUE(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    // The clipboard must hold the text as the label shows it, not the markdown it was made from.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), body);
    auto* host = MirtSnackBarHost::nearest(view.get());
    ASSERT_TRUE(host && host->current());
    EXPECT_EQ(host->current()->text(), u"已複製"_s);
    EXPECT_TRUE(menus.isEmpty());
}

// With selectable set, the copy buttons are gone and the texts can be selected with the mouse
// instead. A secondary click then has to choose between the message menu and the label's own.
TEST_F(BugReportCardPartsTest, OnTheDesktopTextsAreSelectedAndASecondaryClickOpensTheMessageMenu) {
    auto view = card(true);
    EXPECT_TRUE(view->findChild<QWidget*>(u"bugReportSelection"_s));
    openDetail(*view);
    EXPECT_FALSE(part(*view, u"bugReportCopyBody"_s));
    EXPECT_FALSE(part(*view, u"bugReportCopyComment_0"_s));

    auto* body = part<QLabel>(*view, u"bugReportBody"_s);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Two requests in one turn of the loop make one menu, at the pointer in the card.
    for (int i = 0; i < 2; ++i) {
        // The event carries the point in the label's coordinates and on the screen. The callback
        // must get it in the card's coordinates, hence the mapTo in the check below.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), body->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(body, &event);
    }
    EXPECT_TRUE(menus.isEmpty()) << "after the frame";
    drainEvents();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0], body->mapTo(view.get(), QPoint(5, 5)));

    // With text selected the label's own copy menu shows instead.
    body->setSelection(0, 2);
    QContextMenuEvent selected(QContextMenuEvent::Mouse, QPoint(5, 5), body->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(body, &selected);
    drainEvents();
    EXPECT_EQ(menus.size(), 1);
    // The label's menu is a top-level popup, so it is looked for among the windows and closed
    // here, or it could stay open into later tests.
    for (auto* menu : QApplication::topLevelWidgets()) {
        if (menu->inherits("QMenu")) menu->close();
    }
}

}  // namespace
