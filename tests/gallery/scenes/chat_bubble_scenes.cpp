// Message bubbles as the conversation stacks them: anyone else's in a group, then the user's
// own, every kind of body and mark.
#include "core/config/theme/app_theme.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/buzz/badge/mirt_buzz_targets.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chat/views/message/mirt_page_view_state.h"
#include "gallery.h"
#include "scenes/gallery_photo.h"
#include "support/fake_image_factory.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The scene's pictures and the services its bubbles share.
struct BubbleGalleryRig {
    // The order of the members matters: the loader is built from the fetcher, so the fetcher has
    // to come before it, and the server comes first so that it outlasts both.
    TestHttpServer server;
    MirtMediaFetcher fetcher{MirtClock::system()};
    std::shared_ptr<MirtImageLoader> loader = std::make_shared<MirtImageLoader>(fetcher, nullptr);
    std::shared_ptr<MirtBubbleServices> services = std::make_shared<MirtBubbleServices>();

    // Two sources of pictures are set up. Photos go through the real loader to the loopback
    // server, while the factory for the other images is a fake, so sticker addresses need no
    // server.
    BubbleGalleryRig() {
        TestReply a{200, galleryPhoto(QSize(480, 320), QColor(0x4DB6AC), QColor(0x1565C0)), {{"Content-Type", "image/png"}}};
        TestReply b{200, galleryPhoto(QSize(480, 320), QColor(0xFFB74D), QColor(0xD84315)), {{"Content-Type", "image/png"}}};
        // Each handler keeps its own copy of the reply, because a and b are gone once the
        // constructor ends.
        server.on("GET", u"/t/a"_s, [a](const TestRequest&) { return a; });
        server.on("GET", u"/t/b"_s, [b](const TestRequest&) { return b; });
        services->images = std::make_shared<FakeImageFactory>();
        services->mediaLoader = loader;
        services->pageState = std::make_shared<MirtPageViewState>();
    }
    // Drops the shared services first, while the loader and the fetcher they lead to still exist.
    ~BubbleGalleryRig() { services.reset(); }

    // The picture argument is the last part of the served path, so a gives /t/a. Several files may
    // share one picture as long as their ids differ.
    MirtFileRef photo(const QString& id, const QString& picture) {
        MirtFileRef f;
        f.id = id;
        f.kind = MirtFileKind::image;
        f.mime = u"image/png"_s;
        // The stated size is larger than the 480 by 320 picture that is served, but both are 3:2,
        // so the space reserved from these numbers fits the picture without distortion.
        f.width = 1200;
        f.height = 800;
        f.url = server.url(u"/t/"_s + picture).toString();
        f.thumbUrl = f.url;
        return f;
    }
};

// Callbacks that finish at once and do nothing. They let the bubbles be built with actions
// attached although nobody uses them in a picture.
QCoro::Task<void> bubbleGalleryNoMenu(QWidget*, QPoint) { co_return; }
QCoro::Task<void> bubbleGalleryNoReact(QString) { co_return; }
QCoro::Task<void> bubbleGalleryNoTodo(bool) { co_return; }

// The at argument must be hours and minutes with two digits each, since it is pasted into the
// timestamp: 09:12 becomes 2026-03-05T09:12:00+08:00.
MirtMessageView bubbleGalleryView(const QString& id, qint64 sender, const QString& name, const QString& text,
                                  const QString& at) {
    MirtMessageView v;
    v.id = id;
    v.roomId = 10;
    v.senderId = sender;
    v.senderName = name;
    v.kind = MirtMessageKind::text;
    v.text = text;
    v.clientMsgId = u"c-"_s + id;
    v.createdAt = u"2026-03-05T"_s + at + u":00+08:00"_s;
    return v;
}

MirtStickerRef bubbleGallerySticker(const QString& id) {
    return fakeStickerRef(id, 240, 240, u"https://cdn.test/sticker/"_s + id + u".png"_s);
}

// Carries what each bubble of a scene needs, so a scene describes messages and leaves the wiring
// to add. The layout and the parent are plain pointers, owned by the stage's widgets.
struct BubbleColumn {
    QVBoxLayout* layout;
    std::shared_ptr<BubbleGalleryRig> rig;
    QWidget* parent;

    // Fills in the usual parameters, lets tweak change them and then builds the bubble. Since
    // tweak runs last, it can override any default, including parts of the message that are not in
    // the server's view, such as the send status.
    void add(MirtMessageView view, bool mine, bool groupStart, std::function<void(MirtBubbleParams&)> tweak = {}) {
        MirtBubbleParams p;
        p.message = ChatMessage::fromServer(std::move(view));
        p.mine = mine;
        p.myUserId = 1;
        p.groupStart = groupStart;
        // Just the first bubble of someone else's run carries a name; later ones in the group and
        // the user's own do not.
        p.showName = groupStart && !mine;
        p.onMenu = bubbleGalleryNoMenu;
        p.onReact = bubbleGalleryNoReact;
        p.onTodoToggle = bubbleGalleryNoTodo;
        // Gives a name for whatever id is asked, 5 becoming 同事5, so reactions from people without
        // a message in the scene can still be named.
        p.nameOf = [](qint64 id) { return std::optional<QString>(u"同事"_s + QString::number(id)); };
        p.services = rig->services;
        // Most rows pass no tweak, and calling an empty std::function would throw.
        if (tweak) tweak(p);
        layout->addWidget(new MessageBubble(std::move(p), MirtClock::system(), parent));
    }
};

// The stage and the returned column share the rig. The column ends with the scene function, so the
// stage's share is what keeps the server running while the pictures load.
BubbleColumn bubbleGalleryColumn(GalleryStage& stage) {
    auto rig = std::make_shared<BubbleGalleryRig>();
    stage.keep.push_back(rig);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(0);
    return {layout, rig, stage.root};
}

}  // namespace

GALLERY_SCENE(u"chat_bubbles_others"_s, QSize(760, 1320), [](GalleryStage& stage) {
    BubbleColumn col = bubbleGalleryColumn(stage);
    auto announce = bubbleGalleryView(u"a1"_s, 40, u"公告帳號"_s, u"本週六 10:00 舉辦認養日，歡迎大家來幫忙！"_s, u"09:00"_s);
    // An ordinary text message becomes an announcement through this entry in meta; its kind stays
    // text.
    announce.meta = QJsonObject{{u"announce"_s, QJsonObject{{u"id"_s, 3}, {u"org"_s, u"assoc"_s}}}};
    col.add(announce, false, true);

    auto first = bubbleGalleryView(u"m1"_s, 2, u"林小美"_s, u"大家早！今天下午的會議改到三樓會議室 🙌"_s, u"09:12"_s);
    // Two reactions with different counts, three people and one. The user, number 1, is among the
    // first three and not in the second, so both the own and the foreign state of a reaction
    // appear.
    first.reactions = {MirtReactionView{u"👍"_s, {1, 3, 4}}, MirtReactionView{u"❤️"_s, {5}}};
    col.add(first, false, true);
    auto edited = bubbleGalleryView(u"m2"_s, 2, u"林小美"_s, u"記得帶筆電，會議資料在 https://docs.example.com/q3 。"_s,
                                    u"09:13"_s);
    edited.editedAt = u"2026-03-05T09:14:00+08:00"_s;
    // The sender is the same as before and groupStart is false, so this bubble continues the group
    // without repeating the name.
    col.add(edited, false, false);

    auto reply = bubbleGalleryView(u"m3"_s, 3, u"陳阿明"_s, u"收到，我會準時到。"_s, u"09:20"_s);
    // The reply carries the quoted sender, kind and text itself. The id m1 names the message
    // above, so it must be kept in step if that one is renamed.
    reply.replyTo = MirtReplyRef{u"m1"_s, 2, u"林小美"_s, MirtMessageKind::text, u"大家早！今天下午的會議改到三樓會議室"_s};
    col.add(reply, false, true);

    auto sticker = bubbleGalleryView(u"m4"_s, 3, u"陳阿明"_s, QString(), u"09:21"_s);
    sticker.kind = MirtMessageKind::sticker;
    // A sticker message has no text; the picture is described by the sticker entry in meta, which
    // must go with the sticker kind.
    sticker.meta = QJsonObject{{u"sticker"_s, bubbleGallerySticker(u"cat"_s).toJson().toJsonObject()}};
    col.add(sticker, false, false);

    auto emoji = bubbleGalleryView(u"m5"_s, 4, u"王大同"_s, u"[表情][表情]"_s, u"09:30"_s);
    // The text is two placeholders of four characters and nothing else, so the references sit at 0
    // and 4. This shows a message made up of emojis alone, without words around them.
    emoji.meta = QJsonObject{{u"emojis"_s, QJsonArray{MirtInlineEmojiRef{0, bubbleGallerySticker(u"e1"_s)}.toJson().toJsonObject(),
                                                      MirtInlineEmojiRef{4, bubbleGallerySticker(u"e2"_s)}.toJson().toJsonObject()}}};
    col.add(emoji, false, true);

    auto photos = bubbleGalleryView(u"m6"_s, 4, u"王大同"_s, u"昨天活動的照片"_s, u"09:31"_s);
    photos.kind = MirtMessageKind::image;
    // Two different pictures under one caption, so a bubble with more than one photo can be told
    // from a single photo.
    photos.files = {col.rig->photo(u"p1"_s, u"a"_s), col.rig->photo(u"p2"_s, u"b"_s)};
    col.add(photos, false, false);

    auto file = bubbleGalleryView(u"m7"_s, 5, u"張雅婷"_s, QString(), u"10:02"_s);
    file.kind = MirtMessageKind::file;
    MirtFileRef doc;
    doc.id = u"f1"_s;
    doc.name = u"第三季專案檢討報告（定稿）.pdf"_s;
    doc.size = 2'400'000;
    doc.url = u"https://cdn.test/f1.pdf"_s;
    file.files = {doc};
    // Highlighting is a matter of how the row is displayed and not of the message, so it is set
    // through the tweak.
    col.add(file, false, true, [](MirtBubbleParams& p) { p.highlighted = true; });

    auto voice = bubbleGalleryView(u"m8"_s, 5, u"張雅婷"_s, QString(), u"10:03"_s);
    voice.kind = MirtMessageKind::audio;
    MirtFileRef note;
    note.id = u"v1"_s;
    note.kind = MirtFileKind::audio;
    note.url = u"https://cdn.test/v1.m4a"_s;
    // Twelve seconds, stated in the reference so that the length can be shown without loading the
    // sound.
    note.durationMs = 12'000;
    voice.files = {note};
    col.add(voice, false, false);

    auto todo = bubbleGalleryView(u"m9"_s, 2, u"林小美"_s, u"請大家週五前更新看板上的進度"_s, u"10:10"_s);
    // The optional has to hold a value before its fields are set through the arrow on the next
    // lines; reaching into an empty one is undefined.
    todo.todo = MirtTodoView{};
    todo.todo->setAt = u"2026-03-05T10:10:00+08:00"_s;
    todo.todo->assignees = {MirtTodoAssignee{1, u"我"_s, std::nullopt}, MirtTodoAssignee{3, u"陳阿明"_s, std::nullopt}};
    todo.todo->doneMode = MirtTodoDoneMode::all;
    // One target has answered and the other has not, so the mark on the bubble shows a buzz that
    // is partly acknowledged. The message id repeats m9, the bubble it belongs to.
    todo.buzz = MirtBuzzView{7, 10, u"m9"_s, 2, u"林小美"_s, u"2026-03-05T10:11:00+08:00"_s,
                             {MirtBuzzTarget{1, u"我"_s, u"2026-03-05T10:12:00+08:00"_s, MirtBuzzAckAction::ack},
                              MirtBuzzTarget{3, u"陳阿明"_s, std::nullopt, std::nullopt}},
                             0};
    col.add(todo, false, true);

    auto recalled = bubbleGalleryView(u"m10"_s, 2, u"林小美"_s, u"打錯了"_s, u"10:12"_s);
    // The text is left in the message on purpose: the recall time alone marks it, and the bubble
    // has to put that ahead of the words.
    recalled.recalledAt = u"2026-03-05T10:13:00+08:00"_s;
    col.add(recalled, false, false);
    // Takes up the height left over, so the bubbles keep their own size at the top instead of
    // being spread out.
    col.layout->addStretch(1);
});

GALLERY_SCENE(u"chat_bubbles_own"_s, QSize(760, 1260), [](GalleryStage& stage) {
    BubbleColumn col = bubbleGalleryColumn(stage);
    // Somebody else's message comes first so that the reply below has something to quote; its id
    // n1 is the one used there.
    col.add(bubbleGalleryView(u"n1"_s, 3, u"陳阿明"_s, u"這週的進度整理好了嗎？"_s, u"14:00"_s), false, true);

    auto reply = bubbleGalleryView(u"o1"_s, 1, u"我"_s, u"整理好了，晚點上傳到雲端。"_s, u"14:02"_s);
    reply.replyTo = MirtReplyRef{u"n1"_s, 3, u"陳阿明"_s, MirtMessageKind::text, u"這週的進度整理好了嗎？"_s};
    reply.reactions = {MirtReactionView{u"👍"_s, {3}}};
    // The read label is passed in finished form with the parameters, since the message view has no
    // such field set here.
    col.add(reply, true, true, [](MirtBubbleParams& p) { p.readLabel = u"已讀 3"_s; });

    auto photo = bubbleGalleryView(u"o2"_s, 1, u"我"_s, QString(), u"14:03"_s);
    photo.kind = MirtMessageKind::image;
    photo.files = {col.rig->photo(u"q1"_s, u"a"_s)};
    col.add(photo, true, false, [](MirtBubbleParams& p) { p.readLabel = u"已讀 2"_s; });

    auto sticker = bubbleGalleryView(u"o3"_s, 1, u"我"_s, QString(), u"14:04"_s);
    sticker.kind = MirtMessageKind::sticker;
    sticker.meta = QJsonObject{{u"sticker"_s, bubbleGallerySticker(u"dog"_s).toJson().toJsonObject()}};
    col.add(sticker, true, false);

    auto poll = bubbleGalleryView(u"o4"_s, 1, u"我"_s, QString(), u"14:05"_s);
    poll.kind = MirtMessageKind::poll;
    // Created before the question and options are filled in, as they are reached through the
    // optional.
    poll.poll = MirtPollView{};
    poll.poll->question = u"週五聚餐吃什麼？"_s;
    poll.poll->creatorId = 1;
    // One option has a vote and the other has none, so both a filled and an empty result are
    // drawn. The vote is not the user's.
    poll.poll->options = {MirtPollOption{u"a"_s, u"火鍋"_s, std::nullopt, {MirtPollVoter{3, u"陳阿明"_s}}},
                          MirtPollOption{u"b"_s, u"燒肉"_s, std::nullopt, {}}};
    col.add(poll, true, false);

    auto edited = bubbleGalleryView(u"o5"_s, 1, u"我"_s, u"會議改到四點。"_s, u"14:10"_s);
    edited.editedAt = u"2026-03-05T14:11:00+08:00"_s;
    col.add(edited, true, false, [](MirtBubbleParams& p) { p.readLabel = u"已讀 1"_s; });

    auto queued = bubbleGalleryView(QString(), 1, u"我"_s, u"網路不穩，等一下再送"_s, u"14:20"_s);
    // An unsent message has no server id, and from an empty id the helper would make c- for each
    // of the three. Giving them c1, c2 and c3 keeps them apart.
    queued.clientMsgId = u"c1"_s;
    // The status belongs to the ChatMessage made inside add, not to the server's view, so it can
    // only be set through the tweak. The next two rows do the same for sending and failed.
    col.add(queued, true, false, [](MirtBubbleParams& p) { p.message.status = ChatSendStatus::queued; });
    auto sending = bubbleGalleryView(QString(), 1, u"我"_s, u"傳送中的訊息"_s, u"14:20"_s);
    sending.clientMsgId = u"c2"_s;
    col.add(sending, true, false, [](MirtBubbleParams& p) { p.message.status = ChatSendStatus::sending; });
    auto failed = bubbleGalleryView(QString(), 1, u"我"_s, u"這則沒有送出去"_s, u"14:21"_s);
    failed.clientMsgId = u"c3"_s;
    col.add(failed, true, false, [](MirtBubbleParams& p) { p.message.status = ChatSendStatus::failed; });

    auto todo = bubbleGalleryView(u"o6"_s, 1, u"我"_s, u"記得訂會議室"_s, u"14:30"_s);
    todo.todo = MirtTodoView{};
    todo.todo->setAt = u"2026-03-05T14:30:00+08:00"_s;
    // Done ten minutes after it was set and without assignees, in contrast to the open, shared
    // task in the other scene.
    todo.todo->doneAt = u"2026-03-05T14:40:00+08:00"_s;
    col.add(todo, true, false);

    auto recalled = bubbleGalleryView(u"o7"_s, 1, u"我"_s, u"打錯了"_s, u"14:45"_s);
    recalled.recalledAt = u"2026-03-05T14:46:00+08:00"_s;
    col.add(recalled, true, false);
    col.layout->addStretch(1);
});

GALLERY_SCENE(u"chat_bubbles_buzz_targets"_s, QSize(520, 560), [](GalleryStage& stage) {
    // A fixed present handed to the view as a function, so the times shown do not depend on the
    // day the scene is run.
    const QDateTime now(QDate(2026, 3, 5), QTime(15, 0));
    // Written as local time and converted to UTC for the data. When turned back to local time it
    // reads 10:31 on any machine, whatever its time zone.
    const QString at = QDateTime(QDate(2026, 3, 5), QTime(10, 31)).toUTC().toString(Qt::ISODate);
    // The evening before, so the buzz and its answers fall on different days seen from now.
    const QString earlier = QDateTime(QDate(2026, 3, 4), QTime(18, 2)).toUTC().toString(Qt::ISODate);
    MirtBuzzView buzz{9, 10, u"m1"_s, 2, u"林小美"_s, earlier, {}, 0};
    // Covers the states a target can be in: acknowledged, answered with a reply, and not yet
    // answered. The last has an empty name, which tests what is shown for a person who cannot be
    // named.
    buzz.targets = {MirtBuzzTarget{1, u"我"_s, at, MirtBuzzAckAction::ack},
                    MirtBuzzTarget{3, u"陳阿明"_s, at, MirtBuzzAckAction::reply},
                    MirtBuzzTarget{4, u"王大同"_s, std::nullopt, std::nullopt},
                    MirtBuzzTarget{5, QString(), std::nullopt, std::nullopt}};
    showMirtBuzzTargets(stage.root, buzz, [now] { return now; });
});
