// A bug report's detail off the desktop layout: pictures, device information and copy buttons.
#include "core/config/theme/app_theme.h"
#include "features/chat/views/cards/bug_report_card.h"
#include "gallery.h"
#include "support/fake_image_factory.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// Shows a bug report card opened to its full detail inside a chat bubble. The input holds the
// summary, and a loader coroutine supplies the detail from fixed data. The image factory is set
// before the card is toggled open, and the device section is opened last, if its button is there.
GALLERY_SCENE(u"chat_views_bug_card_detail"_s, QSize(520, 800), [](GalleryStage& stage) {
    const auto& c = AppTheme::of(stage.brightness).colors;
    auto images = std::make_shared<FakeImageFactory>();
    stage.keep.push_back(images);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(20, 20, 20, 20);

    MirtBugReportCardInput in;
    in.card.project = u"官網改版"_s;
    in.card.title = u"結帳頁的優惠碼欄位無法輸入"_s;
    in.card.reporterName = u"陳怡君"_s;
    in.card.reporterId = 9;
    in.card.statusId = 3;
    in.card.statusLabel = u"已修正"_s;
    in.messageId = u"102"_s;
    in.textColor = c.onSurface;
    // Equal to the reporterId above, so the card is seen by the person who filed the report.
    in.myUserId = 9;
    // The loader ignores the id it is given and never suspends, so the detail is ready as soon as
    // it is asked for.
    const MirtBugDetailLoader loader = [](QString) -> QCoro::Task<MirtBugReportDetail> {
        MirtBugReportDetail d;
        // The markdown mixes three parts: text with an inline picture, browser and device lines
        // after the rule, and a list of two screenshots.
        d.description = u"點選優惠碼欄位後鍵盤沒有出現，貼上也沒有反應。\n\n![欄位截圖](https://cdn.example.com/field.png)"
                        u"\n\n---\n**瀏覽器：** Safari 17\n**裝置：** iPhone 15\n\n**附件截圖：**\n"
                        u"- ![結帳頁](https://cdn.example.com/checkout.png)\n- ![錯誤訊息](https://cdn.example.com/error.png)"_s;
        d.reporterName = u"陳怡君"_s;
        d.createdAt = u"2025-03-07T01:05:00Z"_s;
        d.statusLabel = u"已修正"_s;
        d.assignees = {u"林志豪"_s};
        d.attachments = {{u"錄影.png"_s, u"https://cdn.example.com/broken.png"_s, u"image/png"_s},
                         {u"network.har"_s, u"https://files.example.com/network.har"_s, u"application/json"_s}};
        d.comments = {{u"林志豪"_s, u"已修正，請在測試站再確認一次。"_s, u"2025-03-08T06:30:00Z"_s}};
        d.commentTotal = 1;
        co_return d;
    };
    auto* card = new MirtBugReportCardView(in, loader, {});
    // Must come before toggle, so that pictures requested on opening already go through the fake
    // factory.
    card->setImageFactory(images);
    card->toggle();
    if (auto* device = card->findChild<QPushButton*>(u"bugReportDeviceToggle"_s)) device->click();
    auto* bubble = new QFrame;
    bubble->setObjectName(u"bubble"_s);
    // The #bubble selector limits the background and corners to this frame; a bare rule would also
    // apply to the widgets inside it.
    bubble->setStyleSheet(u"#bubble { background: %1; border-radius: 16px; }"_s.arg(c.surfaceContainerHigh.name()));
    bubble->setMaximumWidth(400);
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(14, 10, 14, 10);
    inner->addWidget(card);
    outer->addWidget(bubble);
    outer->addStretch();
});
