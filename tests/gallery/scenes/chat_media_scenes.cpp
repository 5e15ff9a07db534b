// Chat media and interactive cards: the media grid (pictures from a loopback server), voice
// notes and polls.
#include "core/config/theme/app_theme.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/chat/views/cards/mirt_poll_card.h"
#include "features/chat/views/message/mirt_media_grid.h"
#include "features/chat/views/message/mirt_voice_player.h"
#include "gallery.h"
#include "scenes/gallery_photo.h"
#include "support/fake_platform_adapters.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Voters get consecutive ids from firstId: three voters from 10 are 10, 11 and 12. Options of one
// poll need ranges that do not overlap, or the same person would count as voting for both.
MirtPollOption galleryPollOption(const QString& id, const QString& label, int voters, qint64 firstId = 10) {
    MirtPollOption o;
    o.id = id;
    o.label = label;
    for (int i = 0; i < voters; ++i) o.voters.append(MirtPollVoter{firstId + i, u"同事"_s + QString::number(firstId + i)});
    return o;
}

// The card's callbacks are coroutines, so these finish at once and change nothing; the cards stay
// as the scene built them.
QCoro::Task<void> galleryNoAction(QList<QString>) { co_return; }
QCoro::Task<void> galleryNoText(QString) { co_return; }
QCoro::Task<void> galleryNoClose() { co_return; }

QWidget* galleryBubble(QWidget* content, const AppThemeData& theme, const QString& caption) {
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto* bubble = new QFrame;
    bubble->setObjectName(u"galleryBubble"_s);
    // The id selector limits the background and the rounding to the bubble. Without it the rule
    // would pass to the widgets inside as well.
    bubble->setStyleSheet(u"#galleryBubble { background: %1; border-radius: 16px; }"_s.arg(
        theme.colors.surfaceContainerLow.name()));
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(content);
    auto* label = new QLabel(caption);
    label->setFont(theme.font(AppTextStyle::labelMedium));
    label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    l->addWidget(label);
    l->addWidget(bubble);
    // Takes the spare height below the bubble, so caption and bubble stay at the top beside taller
    // neighbours.
    l->addStretch(1);
    return column;
}

// Pictures, the fetcher and the loader of one scene, kept until it is drawn.
struct GalleryMediaRig {
    // The order of the members matters: the loader is built on the fetcher, so it has to be
    // declared after it. Destruction runs backwards, loader first and server last.
    TestHttpServer server;
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader{fetcher, nullptr};

    GalleryMediaRig() {
        const QList<std::pair<QColor, QColor>> colors = {
            {QColor(0x4DB6AC), QColor(0x1565C0)}, {QColor(0xFFB74D), QColor(0xD84315)},
            {QColor(0xAED581), QColor(0x2E7D32)}, {QColor(0xF48FB1), QColor(0x6A1B9A)},
            {QColor(0x90CAF9), QColor(0x283593)}, {QColor(0xFFE082), QColor(0x00897B)}};
        // Six colour pairs give the paths /t/0 to /t/5. The handler captures the reply by copy
        // because the variable ends with each turn of the loop.
        for (int i = 0; i < colors.size(); ++i) {
            TestReply reply;
            reply.body = galleryPhoto(QSize(480, 320), colors[i].first, colors[i].second);
            reply.headers = {{"Content-Type", "image/png"}};
            server.on("GET", u"/t/"_s + QString::number(i), [reply](const TestRequest&) { return reply; });
        }
        // Two ways for a picture to fail: 410 for one that has expired and 500 for one that cannot
        // be loaded, matching the caption of the third grid.
        server.on("GET", u"/t/gone"_s, [](const TestRequest&) { return TestReply::error(410, u"gone"_s); });
        server.on("GET", u"/t/broken"_s, [](const TestRequest&) { return TestReply::error(500, u"x"_s); });
    }

    // All files claim 1200 by 800, the same 3:2 shape as the 480 by 320 pictures, so thumbnails
    // fit their frames undistorted. The server has handlers for /t/ paths and none for /f/, so a
    // picture can come only from thumbUrl.
    MirtFileRef file(const QString& id, const QString& picture, MirtFileKind kind = MirtFileKind::image) {
        MirtFileRef f;
        f.id = id;
        f.kind = kind;
        f.mime = kind == MirtFileKind::image ? u"image/jpeg"_s : u"video/mp4"_s;
        f.width = 1200;
        f.height = 800;
        f.url = server.url(u"/f/"_s + id).toString();
        // An empty name leaves thumbUrl unset, which is how a scene asks for a file without a
        // thumbnail.
        if (!picture.isEmpty()) f.thumbUrl = server.url(u"/t/"_s + picture).toString();
        return f;
    }
};

}  // namespace

GALLERY_SCENE(u"chat_media_grid"_s, QSize(1180, 470), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto rig = std::make_shared<GalleryMediaRig>();
    // The grids are given rig->loader and fetch after this function has returned, so the stage has
    // to hold the rig, server included.
    stage.keep.push_back(rig);
    auto* row = new QHBoxLayout(stage.root);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    const auto grid = [&](QList<MirtFileRef> files, const QString& caption, QList<ChatLocalAttachment> local = {}) {
        MirtMediaGridParams p;
        p.roomId = 10;
        p.messageId = u"m"_s;
        p.files = std::move(files);
        p.local = std::move(local);
        p.width = 260;
        row->addWidget(galleryBubble(new MirtMediaGrid(std::move(p), rig->loader), theme, caption), 0, Qt::AlignTop);
    };
    grid({rig->file(u"a"_s, u"0"_s)}, u"一張照片"_s);
    auto video = rig->file(u"v"_s, u"4"_s, MirtFileKind::video);
    // 83,000 ms is 1 minute 23 seconds; the clip without a thumbnail lasts 7 seconds, so minutes
    // and bare seconds are both covered.
    video.durationMs = 83'000;
    grid({rig->file(u"b"_s, u"1"_s), video}, u"照片與影片"_s);
    auto noThumb = rig->file(u"n"_s, QString(), MirtFileKind::video);
    noThumb.durationMs = 7'000;
    // Six files in one grid: three that load, then the expired one, the broken one and a video
    // without a thumbnail.
    grid({rig->file(u"c"_s, u"2"_s), rig->file(u"d"_s, u"3"_s), rig->file(u"e"_s, u"5"_s),
          rig->file(u"g"_s, u"gone"_s), rig->file(u"h"_s, u"broken"_s), noThumb},
         u"多張：已過期、無法載入、無縮圖影片"_s);
    row->addStretch(1);
});

GALLERY_SCENE(u"chat_media_polls"_s, QSize(1180, 480), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    const QDateTime now(QDate(2026, 3, 5), QTime(10, 30));
    auto* row = new QHBoxLayout(stage.root);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    const auto card = [&](MirtPollView poll, const QString& id) {
        MirtPollCardParams p;
        p.messageId = id;
        p.poll = std::move(poll);
        p.myUserId = 1;
        p.mayManage = true;
        // Captured by copy, because the card may call this after the scene function has returned.
        // Deadlines are read against this fixed present, so the open poll does not run out as real
        // time passes.
        p.now = [now] { return now; };
        p.onVote = galleryNoAction;
        p.onAddOption = galleryNoText;
        p.onClose = galleryNoClose;
        auto* c = new MirtPollCard(std::move(p), MirtClock::system());
        c->setFixedWidth(360);
        return c;
    };

    MirtPollView open;
    open.question = u"週五團隊聚餐要吃什麼？"_s;
    open.creatorId = 1;
    open.allowAdd = true;
    // The deadline becomes 7 March 10:30 and the last activity, 600 seconds back, 5 March 10:20.
    open.deadline = now.addDays(2).toString(Qt::ISODate);
    open.activityAt = now.addSecs(-600).toString(Qt::ISODate);
    // The ids 10 to 12, 20 to 23 and 30 do not overlap, so this is eight people with one vote
    // each, as single choice requires. User 1 is not among them, so the viewer has not voted yet.
    open.options = {galleryPollOption(u"a"_s, u"火鍋"_s, 3), galleryPollOption(u"b"_s, u"燒肉"_s, 4, 20),
                    galleryPollOption(u"c"_s, u"義大利麵"_s, 1, 30)};
    row->addWidget(galleryBubble(card(open, u"p1"_s), theme, u"進行中・單選"_s));

    // Starts as a copy of the open poll, so what is not set again here, such as the creator and
    // allowAdd, carries over. A change to the open poll also reaches this card and the closed one.
    MirtPollView voted = open;
    voted.question = u"這週可以參加讀書會的時段（可複選）"_s;
    voted.multi = true;
    voted.deadline.reset();
    voted.options = {galleryPollOption(u"a"_s, u"週二晚上"_s, 2), galleryPollOption(u"b"_s, u"週三中午"_s, 0),
                     galleryPollOption(u"c"_s, u"週四晚上"_s, 3, 20)};
    // User 1 is the card's myUserId, so this entry marks the option as the viewer's own. A second
    // one follows on another option, which needs multi to be set. The option between them has no
    // votes at all.
    voted.options[0].voters.append(MirtPollVoter{1, u"我"_s});
    voted.options[2].voters.append(MirtPollVoter{1, u"我"_s});
    voted.voterCount = 5;
    row->addWidget(galleryBubble(card(voted, u"p2"_s), theme, u"已投票・可複選"_s));

    MirtPollView closed = open;
    closed.question = u"新辦公室的會議室命名"_s;
    // The deadline copied from the open poll is still two days ahead, so it is this flag that ends
    // the poll.
    closed.closed = true;
    closed.allowAdd = false;
    // The first two options have two votes each and the third one, so there is no single winner.
    closed.options = {galleryPollOption(u"a"_s, u"玉山"_s, 2), galleryPollOption(u"b"_s, u"阿里山"_s, 2, 20),
                      galleryPollOption(u"c"_s, u"合歡山"_s, 1, 30)};
    row->addWidget(galleryBubble(card(closed, u"p3"_s), theme, u"已結束・平手"_s));
    row->addStretch(1);
});

GALLERY_SCENE(u"chat_media_voice"_s, QSize(760, 160), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto fakes = std::make_shared<FakePlatform>();
    // The players made by the fakes are used until the scene is drawn, so the stage holds them.
    stage.keep.push_back(fakes);
    auto* row = new QHBoxLayout(stage.root);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    const auto voice = [&](std::optional<QString> url, qint64 durationMs, const QString& caption) {
        auto* player = new MirtVoicePlayer(std::move(url), durationMs, theme.colors.onSurface,
                                           fakes->adapters()->makePlayer);
        row->addWidget(galleryBubble(player, theme, caption), 0, Qt::AlignTop);
        return player;
    };
    voice(u"https://cdn.test/v/1.m4a"_s, 65'400, u"未播放"_s);
    auto* failed = voice(u"https://cdn.test/v/3.m4a"_s, 4'000, u"無法播放"_s);
    // The note is clicked first, so that it has a player in use, and that player is then made to
    // fail by hand. players->back() is the newest player, so this has to happen before another
    // note is added.
    failed->click();
    fakes->players->back()->state.set(MirtPlayerState::failed);
    // Started last: starting a note stops the one before.
    auto* playing = voice(u"https://cdn.test/v/2.m4a"_s, 12'000, u"播放中"_s);
    playing->click();
    // 7,200 of 12,000 ms puts the progress at 60 percent. The position is set by hand since no
    // sound is being played.
    fakes->players->back()->position.set(7'200);
    // A note without an address is one still being uploaded. It is not clicked, so it can come
    // after the playing note without stopping it.
    voice(std::nullopt, 9'000, u"上傳中"_s);
    row->addStretch(1);
});
