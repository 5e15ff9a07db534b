// Bubbles whose bodies load pictures of their own: a bug report opened with its screenshots, and
// inline emojis in a text, one of them wider than its box allows and one that cannot be had.
#include "support/fake_image_factory.h"
#include "core/config/theme/app_theme.h"
#include "features/chat/views/cards/bug_report_card.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "scenes/gallery_photo.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Pictures from the loopback server through the container's own picture source.
struct CardGalleryRig {
    // Declared first and so destroyed last: the server outlives the container and the services
    // that load pictures from it.
    TestHttpServer server;
    ProviderContainer container;
    std::shared_ptr<MirtBubbleServices> services = std::make_shared<MirtBubbleServices>();

    // Registers the three screenshots before any bubble can ask for them, then takes the picture
    // source from the container. A path that is not registered has no picture behind it, which the
    // emoji scene relies on.
    CardGalleryRig() {
        const auto serve = [this](const QString& path, QByteArray bytes) {
            TestReply reply{200, std::move(bytes), {{"Content-Type", "image/png"}}};
            // The handler owns a copy of the reply, so it can answer the same path repeatedly and
            // long after this constructor has returned.
            server.on("GET", path, [reply](const TestRequest&) { return reply; });
        };
        serve(u"/shots/login.png"_s, galleryPhoto(QSize(360, 240), QColor(0x80CBC4), QColor(0x00695C)));
        serve(u"/shots/error.png"_s, galleryPhoto(QSize(360, 240), QColor(0xFFCC80), QColor(0xE64A19)));
        serve(u"/shots/phone.png"_s, galleryPhoto(QSize(240, 360), QColor(0x90CAF9), QColor(0x283593)));
        services->images = container.read(mirtImageProviderFactory);
    }
    // Lets go of the services before the members are destroyed, while the container that supplied
    // their picture source is still there.
    ~CardGalleryRig() { services.reset(); }

    QString url(const QString& path) const { return server.url(path).toString(); }
};

// Stands in for the request that fetches a report's details. The addresses are taken by value so
// that they live in the coroutine's own frame and not in the caller's.
QCoro::Task<MirtBugReportDetail> cardGalleryDetail(QString login, QString error, QString phone) {
    MirtBugReportDetail d;
    // Covers the markup a report can carry: a picture in the text, a rule, bold labels and a
    // picture in a list item. Both addresses go into one arg call, which fills %1 and %2 in a
    // single pass, so a percent sign in the first address cannot be taken for a place marker.
    d.description = u"按下「登入」後畫面沒有反應，重新整理也一樣。\n\n![登入頁](%1)\n\n---\n**瀏覽器：** Chrome 126\n"
                    u"**裝置：** MacBook Air\n\n**附件截圖：**\n- ![錯誤訊息](%2)"_s.arg(login, error);
    d.reporterName = u"王小明"_s;
    d.createdAt = u"2026-03-05T01:05:00Z"_s;
    d.statusLabel = u"處理中"_s;
    d.priorityLabel = u"高"_s;
    d.assignees = {u"林志豪"_s, u"陳怡君"_s};
    d.pageUrl = u"https://shop.example.com/login"_s;
    // One attachment is a picture and the other plain text, so both sorts appear. With the two in
    // the description, this makes three pictures to load.
    d.attachments = {{u"手機畫面.png"_s, phone, u"image/png"_s},
                     {u"console.log"_s, u"https://files.example.com/console.log"_s, u"text/plain"_s}};
    d.comments = {{u"林志豪"_s, u"重現了，是登入 API 逾時，今天修。"_s, u"2026-03-05T02:30:00Z"_s}};
    // Equal to the number of comments listed, so there are none left over to be fetched.
    d.commentTotal = 1;
    co_return d;
}

QCoro::Task<void> cardGalleryNoMenu(QWidget*, QPoint) { co_return; }

// Makes a plain text message in room 10; callers change the kind or meta afterwards. The client id
// is derived from the id, b1 giving c-b1, so different messages do not share one.
MirtMessageView cardGalleryView(const QString& id, qint64 sender, const QString& name, const QString& text) {
    MirtMessageView v;
    v.id = id;
    v.roomId = 10;
    v.senderId = sender;
    v.senderName = name;
    v.kind = MirtMessageKind::text;
    v.text = text;
    v.clientMsgId = u"c-"_s + id;
    v.createdAt = u"2026-03-05T09:40:00+08:00"_s;
    return v;
}

MessageBubble* cardGalleryBubble(MirtMessageView view, bool mine, const std::shared_ptr<CardGalleryRig>& rig,
                                 QWidget* parent) {
    MirtBubbleParams p;
    p.message = ChatMessage::fromServer(std::move(view));
    p.mine = mine;
    // The user is number 1 throughout, so a bubble passed as mine should have sender 1, as e2
    // does.
    p.myUserId = 1;
    p.groupStart = true;
    // The sender's name is shown above other people's messages but not above the user's own.
    p.showName = !mine;
    p.onMenu = cardGalleryNoMenu;
    p.mayViewBugReport = true;
    p.services = rig->services;
    return new MessageBubble(std::move(p), MirtClock::system(), parent);
}

// Leaves no spacing between rows, so any gap seen between bubbles is the bubbles' own.
QVBoxLayout* cardGalleryColumn(GalleryStage& stage) {
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

GALLERY_SCENE(u"chat_bubbles_bug_report"_s, QSize(760, 690), [](GalleryStage& stage) {
    auto rig = std::make_shared<CardGalleryRig>();
    // The stage holds the rig because the pictures load after this function has returned and need
    // its server running.
    stage.keep.push_back(rig);
    const QString login = rig->url(u"/shots/login.png"_s);
    const QString error = rig->url(u"/shots/error.png"_s);
    const QString phone = rig->url(u"/shots/phone.png"_s);
    // Set before the card is opened, since opening it is what calls for the details. The lambda
    // takes the three addresses and not the rig: the rig owns the services and the services own
    // this lambda, so capturing the rig would form a cycle and it would never be freed.
    rig->services->bugDetails = [login, error, phone](QString) { return cardGalleryDetail(login, error, phone); };
    auto* column = cardGalleryColumn(stage);
    auto view = cardGalleryView(u"b1"_s, 7, u"王小明"_s, u"問題回報"_s);
    view.kind = MirtMessageKind::taskCard;
    // The summary held by the message itself, separate from the details fetched later. The card is
    // found under the bugReport key, and the reporter's id and name match the sender's.
    view.meta = QJsonObject{{u"bugReport"_s, QJsonObject{{u"taskId"_s, 42}, {u"boardId"_s, 3}, {u"parentTaskId"_s, 40},
                                                           {u"project"_s, u"官網改版"_s}, {u"title"_s, u"登入按鈕沒有反應"_s},
                                                           {u"reporterName"_s, u"王小明"_s}, {u"reporterId"_s, 7},
                                                           {u"statusId"_s, 2}, {u"statusLabel"_s, u"處理中"_s}}}};
    auto* bubble = cardGalleryBubble(view, false, rig, stage.root);
    column->addWidget(bubble);
    // Toggled once, which opens the card. The check lets the scene go on without it if the bubble
    // holds no such card.
    if (auto* card = bubble->findChild<MirtBugReportCardView*>()) card->toggle();
    column->addStretch(1);
});

GALLERY_SCENE(u"chat_bubbles_inline_emoji"_s, QSize(760, 180), [](GalleryStage& stage) {
    auto rig = std::make_shared<CardGalleryRig>();
    stage.keep.push_back(rig);
    // Served from the loopback server; the wide one is four times as wide as high, and the
    // addresses under /gone/ are not served at all.
    const auto serve = [&rig](const QString& path, QByteArray bytes) {
        TestReply reply{200, std::move(bytes), {{"Content-Type", "image/png"}}};
        // The handler captures just the reply. The reference to the local rig pointer is used only
        // while the scene is being set up, so it does not dangle.
        rig->server.on("GET", path, [reply](const TestRequest&) { return reply; });
    };
    serve(u"/s/yum.png"_s, galleryPhoto(QSize(96, 96), QColor(0xFFE082), QColor(0xFB8C00)));
    serve(u"/s/banner.png"_s, galleryPhoto(QSize(384, 96), QColor(0xCE93D8), QColor(0x6A1B9A)));
    serve(u"/s/ok.png"_s, galleryPhoto(QSize(96, 96), QColor(0xA5D6A7), QColor(0x2E7D32)));
    auto* column = cardGalleryColumn(stage);
    // Wraps the references in the form the bubble reads from meta: an array under the emojis key,
    // each entry pairing a position in the text with a sticker.
    const auto emojis = [](const QList<MirtInlineEmojiRef>& refs) {
        QJsonArray out;
        for (const auto& ref : refs) out.append(ref.toJson().toJsonObject());
        return QJsonObject{{u"emojis"_s, out}};
    };
    auto theirs = cardGalleryView(u"e1"_s, 2, u"林小美"_s, u"午餐吃這家[表情]，排隊的人超多[表情]大家要不要一起去[表情]？"_s);
    // The numbers are the offsets at which each four-character placeholder begins. Five characters
    // come before the first, so it is at 5; the others are at 16 and 28. Editing the text means
    // counting these again.
    theirs.meta = emojis({{5, fakeStickerRef(u"s1"_s, 128, 128, rig->url(u"/s/yum.png"_s))},
                          {16, fakeStickerRef(u"s2"_s, 384, 96, rig->url(u"/s/banner.png"_s))},
                          {28, fakeStickerRef(u"s3"_s, 128, 128, rig->url(u"/gone/a.png"_s))}});
    column->addWidget(cardGalleryBubble(theirs, false, rig, stage.root));
    auto mine = cardGalleryView(u"e2"_s, 1, u"我"_s, u"好啊[表情] 十二點樓下見[表情]"_s);
    // Placeholders begin at 2 and 13, the space after the first one counting as a character. The
    // second emoji has neither a usable size, being 0 by 0, nor a served picture, so both
    // fallbacks meet in one place.
    mine.meta = emojis({{2, fakeStickerRef(u"s4"_s, 128, 128, rig->url(u"/s/ok.png"_s))},
                        {13, fakeStickerRef(u"s5"_s, 0, 0, rig->url(u"/gone/b.png"_s))}});
    column->addWidget(cardGalleryBubble(mine, true, rig, stage.root));
    column->addStretch(1);
});
