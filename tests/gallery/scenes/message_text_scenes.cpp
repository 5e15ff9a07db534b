// The text of chat messages: links, mentions, references, inline emoji, folding and done to-dos.
#include "core/config/theme/app_theme.h"
#include "features/chat/views/cards/bug_report_card.h"
#include "features/chat/views/cards/mirt_zavo_cards.h"
#include "features/chat/views/message/chat_voice_wave.h"
#include "features/chat/views/message/message_text.h"
#include "features/chat/views/message/mirt_page_view_state.h"
#include "features/chat/views/message/mirt_upload_progress_bar.h"
#include "gallery.h"
#include "support/fake_image_factory.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The bubble sits in a full-width row, and a stretch on one side pushes it to the other: on the
// left for own messages, on the right for incoming ones.
QWidget* galleryTextBubble(QWidget* text, bool mine, const QColor& background) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* bubble = new QFrame;
    bubble->setObjectName(u"bubble"_s);
    // The selector names the bubble itself, so the background and the rounded corners do not
    // spread to the widgets inside it.
    bubble->setStyleSheet(u"#bubble { background: %1; border-radius: 16px; }"_s.arg(background.name()));
    bubble->setMaximumWidth(480);
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(14, 10, 14, 10);
    inner->addWidget(text);
    if (mine) row->addStretch();
    row->addWidget(bubble);
    if (!mine) row->addStretch();
    return line;
}

// Appends the same three lines until the text has at least 1200 UTF-16 units. The length is tested
// before each round, so it overshoots by less than one block. This is what makes the message long
// enough to fold.
QString galleryLongText() {
    QString out = u"會議紀錄（第三季專案檢討）\n"_s;
    const QStringList lines = {u"一、上線時程延後一週，請各組更新看板。"_s,
                               u"二、#動物128 的照片已補上，詳見 https://docs.example.com/q3/review 。"_s,
                               u"三、下次會議改到週四下午兩點，地點在三樓大會議室。"_s};
    while (out.size() < 1200) out += lines.join(u"\n"_s) + u"\n"_s;
    return out;
}

}  // namespace

GALLERY_SCENE(u"chat_views_message_text"_s, QSize(600, 880), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    const auto& c = theme.colors;
    auto images = std::make_shared<FakeImageFactory>();
    auto page = std::make_shared<MirtPageViewState>();
    // The services below share these objects with every message in the scene, and the stage holds
    // them for as long as it lives.
    stage.keep.push_back(images);
    stage.keep.push_back(page);
    const MessageTextServices services{{}, images, page, {}};

    // Common ground for the messages below: an incoming, selectable text read by user 7. Callers
    // change the returned copy where their message differs. Each passes its own storage id,
    // because all of them share one page state.
    const auto incoming = [&](const QString& text, const QString& id) {
        MessageTextInput in;
        in.text = text;
        in.storageId = id;
        in.myUserId = 7;
        in.textColor = c.onSurface;
        in.mentionColor = c.primary;
        in.linkColor = c.primary;
        in.selectable = true;
        in.zavoBase = u"https://zavo.example.com"_s;
        return in;
    };
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(12);

    auto greeting = incoming(u"@小明 早安[表情] 新版規格在 https://example.com/spec?v=2 ，請看 #動物42 和 /318。"_s, u"g1"_s);
    // The mentioned id 7 is also the reader's id, so this message mentions the reader.
    greeting.mentions = {MirtMentionUser{7, u"小明"_s}};
    // The 6 is the offset at which the placeholder "[表情]" starts: the @ is at 0, the name at 1 and
    // 2, a space at 3 and the greeting at 4 and 5.
    greeting.inlineEmojis = {{6, fakeStickerRef(u"s1"_s, 64, 64, u"https://cdn.test/s/sun.png"_s)}};
    outer->addWidget(galleryTextBubble(new MessageText(greeting, services), false, c.surfaceContainerHigh));

    auto reply = incoming(u"收到！@所有人 下午三點前回覆 @阿華"_s, u"g2"_s);
    // One mention of everybody and one of user 8, who is not the reader.
    reply.mentions = {MirtMentionAll{u"所有人"_s}, MirtMentionUser{8, u"阿華"_s}};
    // This bubble is filled with the primary container colour, so text and links switch to the
    // colour meant to be read on it.
    reply.textColor = c.onPrimaryContainer;
    reply.linkColor = c.onPrimaryContainer;
    reply.mentionColor = c.primary;
    outer->addWidget(galleryTextBubble(new MessageText(reply, services), true, c.primaryContainer));

    outer->addWidget(galleryTextBubble(new MessageText(incoming(galleryLongText(), u"g3"_s), services), false,
                                       c.surfaceContainerHigh));

    auto done = incoming(u"訂購會議室投影機（已完成）"_s, u"g4"_s);
    // Marks the text as struck through, the look of a finished to-do.
    done.struck = true;
    outer->addWidget(galleryTextBubble(new MessageText(done, services), false, c.surfaceContainerHigh));
    outer->addStretch();
});

GALLERY_SCENE(u"chat_views_upload_and_voice"_s, QSize(520, 200), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    const auto& c = theme.colors;
    MirtClock& clock = MirtClock::system();
    auto source = std::make_shared<MirtUploadProgressSource>(MirtUploadProgress{u"c1"_s, 5, 2, 3, 42});
    // The bar is attached through a raw pointer, which does not keep the source alive, so the
    // stage has to.
    stage.keep.push_back(source);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(16);
    auto* bar = new MirtUploadProgressBar(clock, 5, [] { return 4; });
    bar->attach(source.get(), nullptr);
    outer->addWidget(bar);

    auto* voices = new QHBoxLayout;
    voices->setSpacing(24);
    // The same voice message twice, side by side: first at rest with its total length, then
    // playing with the elapsed time in front.
    for (const bool playing : {false, true}) {
        auto* pill = new QFrame;
        pill->setObjectName(u"voicePill"_s);
        // The selector limits the fill and the corners to the pill, so the wave and the length
        // label keep their own look.
        pill->setStyleSheet(u"#voicePill { background: %1; border-radius: 18px; }"_s.arg(c.primaryContainer.name()));
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(12, 8, 16, 8);
        auto* wave = new ChatVoiceWave(clock, u"play_arrow"_s);
        wave->setColor(c.onPrimaryContainer);
        wave->setPlaying(playing);
        row->addWidget(wave);
        auto* length = new QLabel(playing ? u"0:07 / 0:12"_s : u"0:12"_s);
        length->setFont(theme.font(AppTextStyle::labelLarge));
        length->setStyleSheet(u"color: %1;"_s.arg(c.onPrimaryContainer.name()));
        row->addWidget(length);
        voices->addWidget(pill);
    }
    voices->addStretch();
    outer->addLayout(voices);
    outer->addStretch();
});

GALLERY_SCENE(u"chat_views_bug_report_card"_s, QSize(600, 620), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    const auto& c = theme.colors;
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(12);
    MirtBugReportCardInput in;
    in.card.taskId = 42;
    in.card.boardId = 3;
    in.card.project = u"官網改版"_s;
    in.card.title = u"手機版登入按鈕按下後沒有反應"_s;
    in.card.reporterName = u"王小明"_s;
    // The reporter is also the reader, as myUserId is 7 as well, so this is the reader's own
    // report.
    in.card.reporterId = 7;
    in.card.statusId = 2;
    in.card.statusLabel = u"處理中"_s;
    in.messageId = u"101"_s;
    in.textColor = c.onSurface;
    in.mayOpenBoard = true;
    in.myUserId = 7;
    // Stands in for a request to a server: it ignores the id and answers at once with the same
    // detail. It captures nothing, so the coroutine does not depend on variables of this scene.
    const MirtBugDetailLoader loader = [](QString) -> QCoro::Task<MirtBugReportDetail> {
        MirtBugReportDetail d;
        d.description = u"在 iPhone 上按下登入後畫面沒有任何變化，重新整理也一樣。"_s;
        d.reporterName = u"王小明"_s;
        d.createdAt = u"2025-03-07T01:05:00Z"_s;
        d.statusLabel = u"處理中"_s;
        d.priorityLabel = u"高"_s;
        d.assignees = {u"陳雅婷"_s, u"林志豪"_s};
        d.pageUrl = u"https://www.example.com/login"_s;
        d.attachments = {{u"console.log"_s, u"https://files.example.com/console.log"_s, u"text/plain"_s}};
        d.comments = {{u"陳雅婷"_s, u"已重現，正在確認是哪個版本開始的。"_s, u"2025-03-07T02:30:00Z"_s}};
        // Equals the number of comments supplied, so none are reported beyond the one listed.
        d.commentTotal = 1;
        co_return d;
    };
    auto* card = new MirtBugReportCardView(in, loader, {});
    // Toggled once after construction, so the card appears opened, with the loader's detail, above
    // the closed one.
    card->toggle();
    auto* bubble = new QFrame;
    bubble->setObjectName(u"bubble"_s);
    bubble->setStyleSheet(u"#bubble { background: %1; border-radius: 16px; }"_s.arg(c.surfaceContainerHigh.name()));
    bubble->setMaximumWidth(440);
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(14, 10, 14, 10);
    inner->addWidget(card);
    outer->addWidget(bubble);
    // A copy of the first card's input, changed only in its withdrawn flag and title. It is not
    // toggled, so it gets by with an empty loader.
    auto withdrawn = in;
    withdrawn.card.withdrawn = true;
    withdrawn.card.title = u"匯出報表時缺少欄位"_s;
    outer->addWidget(galleryTextBubble(new MirtBugReportCardView(withdrawn, {}, {}), false, c.surfaceContainerHigh));
    outer->addStretch();
});

GALLERY_SCENE(u"chat_views_zavo_cards"_s, QSize(520, 300), [](GalleryStage& stage) {
    const auto& c = AppTheme::of(stage.brightness).colors;
    auto images = std::make_shared<FakeImageFactory>();
    stage.keep.push_back(images);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(20, 20, 20, 20);
    // Fills a card from the few values that differ. The number is the id as text, and the key
    // joins the type's wire text, ":id:" and that number, so id 128 gives a key ending in
    // ":id:128".
    const auto card = [](MirtZavoRefType type, qint64 id, const QString& label, const QString& project,
                         std::optional<QString> species, std::optional<QString> photo) {
        MirtZavoCard out;
        out.type = type;
        out.id = id;
        out.no = QString::number(id);
        out.label = label;
        out.project = project;
        out.species = std::move(species);
        out.photoUrl = std::move(photo);
        out.key = mirtZavoInfo(type).wireText() + u":id:"_s + out.no;
        return out;
    };
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // The input is filled in a lambda that is called on the spot, which keeps the half-filled
    // struct out of the scene's scope. No page state is passed, unlike in the message text scene.
    auto* text = new MessageText(
        [&] {
            MessageTextInput in;
            in.text = u"請協助追蹤 #動物128 與 /318 的後續"_s;
            in.storageId = u"z1"_s;
            in.textColor = c.onSurface;
            in.mentionColor = c.primary;
            in.linkColor = c.primary;
            in.zavoBase = u"https://zavo.example.com"_s;
            return in;
        }(),
        {{}, images, nullptr, {}});
    column->addWidget(text);
    // The two cards answer the two references in the text, 128 and 318. The first has a project, a
    // species and a photo; the second has none of them, so both the full and the bare layout are
    // seen.
    column->addWidget(new MirtZavoCardView(card(MirtZavoRefType::ani, 128, u"小黑（米克斯）"_s, u"中和收容所"_s, u"犬"_s,
                                                u"https://cdn.test/p/128.jpg"_s),
                                           300, images, {}, {}));
    column->addWidget(new MirtZavoCardView(card(MirtZavoRefType::hiv, 318, u"家訪紀錄 318"_s, {}, std::nullopt, std::nullopt),
                                           300, images, {}, {}));
    auto* bubble = new QFrame;
    bubble->setObjectName(u"bubble"_s);
    bubble->setStyleSheet(u"#bubble { background: %1; border-radius: 16px; }"_s.arg(c.surfaceContainerHigh.name()));
    // The text and cards were added while the column had no widget of its own; setting it as the
    // bubble's layout makes them the bubble's children.
    bubble->setLayout(column);
    column->setContentsMargins(14, 10, 14, 12);
    auto* row = new QHBoxLayout;
    row->addWidget(bubble);
    // Keeps the bubble at its natural width on the left.
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
});
