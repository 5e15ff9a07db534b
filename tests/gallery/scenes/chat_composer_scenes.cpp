// The composer under a room's timeline: empty, with text, replying, with its menus, locked.
#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/buzz/buzz_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/create_poll_sheet.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/spawn.h"
#include "foundation/async/subscription.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/fake_platform_adapters.h"
#include "support/inert_composer_sender.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Queues nothing; finds two animals for any number.
class GallerySender final : public InertComposerSender {
public:
    QCoro::Task<QString> send(qint64, MirtSendRequest) override { co_return u"g"_s; }
    // The card type is ignored and both results are built from the query: "10" gives the numbers
    // "100" and "101". Nothing is awaited, so the answer needs no timer or network.
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType, QString query) override {
        QList<MirtZavoCard> cards;
        const QStringList names = {u"小橘"_s, u"黑糖"_s};
        for (int i = 0; i < names.size(); ++i) {
            MirtZavoCard card;
            // The ids are 40 and 41 whatever the query is, so the keys "ani:id:40" and "ani:id:41"
            // stay the same between lookups while the numbers change.
            card.id = 40 + i;
            card.no = query + QString::number(i);
            card.label = names[i];
            // The first card has a project and the second an empty one, so a single lookup covers
            // both forms of a result row.
            card.project = i == 0 ? u"北區 TNR"_s : QString();
            card.key = u"ani:id:"_s + QString::number(card.id);
            cards.append(card);
        }
        co_return cards;
    }
};

QList<ChatMemberOption> composerSceneMembers() {
    const QStringList names = {u"王小明"_s, u"陳美玲"_s, u"林志豪"_s, u"張雅婷"_s, u"李大華"_s};
    QList<ChatMemberOption> members;
    for (int i = 0; i < names.size(); ++i) {
        ChatMemberOption m;
        m.id = i + 2;
        m.name = names[i];
        m.email = u"member%1@velkin.test"_s.arg(i + 2);
        members.append(m);
    }
    return members;
}

// A stage with the timeline's empty surface above and the composer at the bottom.
struct ComposerScene {
    // Not owned here: adding it to the layout makes stage.root its parent, and it is destroyed
    // with the root.
    ChatComposer* composer;
    // Shared with stage.keep. A scene that has to let time pass advances this clock, because the
    // composer is built on it and not on real time.
    std::shared_ptr<FakeClock> clock;
};

// Builds the container first, then the widgets that read from it, and returns the composer with
// its clock so that a scene can go on to type, open menus or move time. Call it once per stage,
// since it installs the root's layout.
ComposerScene composerScene(GalleryStage& stage, ChatComposerParams params,
                            std::vector<ProviderOverride> extra = {}) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto clock = std::make_shared<FakeClock>();
    // The base set keeps the composer off the network and off the machine's stored preferences,
    // and switches on the number lookup and stickers.
    std::vector<ProviderOverride> overrides{
        mirtComposerSenderProvider.overrideWithValue(std::make_shared<GallerySender>()),
        mirtZavoEnabledProvider.overrideWithValue(true),
        mirtHideStickersProvider.overrideWithValue(false),
        mirtImageProviderFactory.overrideWithValue(std::make_shared<FakeImageFactory>()),
        preferencesStoreProvider.overrideWithValue(std::make_shared<InMemoryPreferencesStore>())};
    // Extras are appended to the base set. The scenes here pass providers that are not in it, so
    // none is overridden twice; keep to that when adding a scene.
    for (auto& o : extra) overrides.push_back(std::move(o));
    auto container = std::make_shared<ProviderContainer>(std::move(overrides));
    // The composer is built from the dereferenced clock and container and lives on in the widget
    // tree after this function returns, so the stage has to hold both. The container must stay the
    // last entry pushed: the buzz targets scene takes it back with stage.keep.back().
    stage.keep.push_back(clock);
    stage.keep.push_back(container);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* timeline = new QLabel(u"（對話內容）"_s);
    timeline->setAlignment(Qt::AlignCenter);
    timeline->setStyleSheet(u"color: %1; background: %2;"_s.arg(theme.colors.outline.name(),
                                                                 theme.colors.surface.name()));
    // The label has stretch 1 and the composer none, so spare height goes to the label and the
    // composer sits at the bottom with the height it asks for.
    outer->addWidget(timeline, 1);
    auto* composer = new ChatComposer(*container, *clock, std::move(params));
    outer->addWidget(composer);
    return {composer, clock};
}

// Starts at once and never records anything.
class GalleryRecorder final : public MirtVoiceRecorder {
public:
    // Permission and start both answer true, so nothing stands between the button and the
    // recording state. No body here awaits anything, so none needs the fake clock to move before
    // it finishes.
    QCoro::Task<bool> start() override { co_return true; }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    QCoro::Task<void> cancel() override { co_return; }
    QCoro::Task<bool> hasPermission(bool) override { co_return true; }
};

ChatComposerParams composerSceneParams(MirtRoomType type = MirtRoomType::group) {
    ChatComposerParams params;
    // The buzz targets scene listens to the details of room 1, so this id and the one there have
    // to change together.
    params.roomId = 1;
    params.roomType = type;
    params.members = composerSceneMembers();
    return params;
}

// The poll sheet over the composer, filled in by the scene.
CreatePollSheet* pollSheetScene(GalleryStage& stage, const QString& question, const QStringList& options) {
    // The composer goes in first because it installs the root's layout; the sheet is then opened
    // over it as another child of the root.
    composerScene(stage, composerSceneParams());
    stage.root->show();
    auto picker = std::make_shared<FakeDateTimePicker>();
    // The picker has to be the last thing this function keeps, because the poll sheet scene
    // fetches it from stage.keep.back() to set its answer.
    stage.keep.push_back(picker);
    // A fixed present for the sheet, so a deadline picked by a scene lies in its future whatever
    // day the gallery runs.
    const QDateTime now(QDate(2026, 3, 2), QTime(9, 30));
    auto* content = new CreatePollSheet([now] { return now; }, picker, {}, stage.root);
    MirtBottomSheetSpec spec;
    spec.key = u"createPollBottomSheet"_s;
    // Multiplying before dividing matters with integers: a root 820 high gives 738, while 9 / 10
    // on its own would be 0.
    spec.maxHeight = stage.root->height() * 9 / 10;
    auto* sheet = new MirtBottomSheet(stage.root, content, spec);
    // The fields are reached by object name, and findChild returns null for an unknown one, so
    // renaming them in the sheet means changing the names here too.
    content->findChild<QPlainTextEdit*>(u"createPollQuestion"_s)->setPlainText(question);
    while (content->optionCount() < options.size()) content->addOption();
    // The loop above has raised the option count to at least options.size(), which is what makes
    // the lookups from createPollOption_0 upward succeed. If the sheet starts with more options
    // than were passed, the rest stay as they are.
    for (int i = 0; i < options.size(); ++i) {
        content->findChild<QLineEdit*>(u"createPollOption_"_s + QString::number(i))->setText(options[i]);
    }
    // Spawned and not awaited, so the function can return the content while the sheet is open and
    // the scene can go on working with it.
    mirtSpawn(sheet->open());
    return content;
}

}  // namespace

// Named, so the registrars' line-numbered names cannot meet other scenes' in a batch.
namespace chat_composer_scenes {

GALLERY_SCENE(u"chat_composer_empty"_s, QSize(640, 220), [](GalleryStage& stage) {
    composerScene(stage, composerSceneParams());
});

GALLERY_SCENE(u"chat_composer_text"_s, QSize(640, 240), [](GalleryStage& stage) {
    auto scene = composerScene(stage, composerSceneParams());
    auto& controller = scene.composer->controller();
    // Index 1 is 陳美玲, id 3. The mention goes in first, and the text that follows is inserted into
    // the value it leaves behind.
    scene.composer->insertMention(composerSceneMembers()[1]);
    // controller.value() is read again for each insertion. A value saved before the mention or the
    // sticker and then set back would wipe out what was added in between.
    controller.setValue(mirtInsertText(controller.value(), u"傍晚的誘捕改到六點，#動物1024 已經送到醫院"_s));
    controller.insertEmoji(fakeStickerRef(u"cat"_s, 96, 96, u"https://cdn.velkin.test/cat.png"_s));
    controller.setValue(mirtInsertText(controller.value(), u"\n記得帶外出籠。"_s));
});

// A text long enough for the bridged room's hint; the field stops growing at six lines.
GALLERY_SCENE(u"chat_composer_long"_s, QSize(640, 320), [](GalleryStage& stage) {
    auto scene = composerScene(stage, composerSceneParams(MirtRoomType::quillow));
    QString text;
    // Stops at the first length above 820. A paragraph is 30 UTF-16 units with a one-digit number
    // and 31 with two digits: 26 paragraphs make 797, so a 27th is added and the text ends at 828.
    for (int i = 1; text.size() <= 820; ++i) text += u"第 %1 段：巡視路線、餵食點與誘捕籠的位置都在共用資料夾。\n"_s.arg(i);
    // The caret goes to offset 0, so the field has no reason to scroll down to the end of the
    // text.
    scene.composer->controller().setValue(MirtTextValue::collapsed(text, 0));
});

GALLERY_SCENE(u"chat_composer_reply"_s, QSize(640, 240), [](GalleryStage& stage) {
    auto params = composerSceneParams();
    MirtMessageView target;
    target.id = u"m9"_s;
    target.senderName = u"陳美玲"_s;
    target.text = u"明天的巡視路線我放在共用資料夾了，麻煩大家出發前看一下，有問題在這裡回覆我。"_s;
    // The reply target is part of the params and has to be set before composerScene, which takes
    // its own copy of them and hands that to the composer.
    params.replyTo = target;
    auto scene = composerScene(stage, params);
    // 7 is the length of the text, so the caret stands at its end as it would after typing. Change
    // the number along with the text.
    scene.composer->controller().setValue(MirtTextValue::collapsed(u"收到，我會先看"_s, 7));
});

GALLERY_SCENE(u"chat_composer_mentions"_s, QSize(640, 460), [](GalleryStage& stage) {
    auto scene = composerScene(stage, composerSceneParams());
    // The text is three units long, so offset 3 puts the caret directly behind the @, where a name
    // would be typed.
    scene.composer->controller().setValue(MirtTextValue::collapsed(u"請 @"_s, 3));
});

GALLERY_SCENE(u"chat_composer_lookup"_s, QSize(640, 360), [](GalleryStage& stage) {
    auto scene = composerScene(stage, composerSceneParams());
    // Three characters, a space and "#10" make seven units, so the caret stands right behind the
    // number being looked up.
    scene.composer->controller().setValue(MirtTextValue::collapsed(u"這隻是 #10"_s, 7));
    // The fake clock does not move by itself, so the debounce is stepped over by hand. Using the
    // composer's own constant keeps the scene working when the delay changes.
    scene.clock->advance(ChatComposer::kZavoDebounceMs);
    // Gives whatever the lookup has queued a turn before the scene function returns.
    QCoreApplication::processEvents();
});

GALLERY_SCENE(u"chat_composer_locked"_s, QSize(640, 200), [](GalleryStage& stage) {
    auto params = composerSceneParams(MirtRoomType::direct);
    params.locked = true;
    composerScene(stage, params);
});

GALLERY_SCENE(u"chat_composer_locked_blocked"_s, QSize(640, 200), [](GalleryStage& stage) {
    auto params = composerSceneParams(MirtRoomType::direct);
    params.locked = true;
    // The one difference from the scene before: the room is locked there as well, but without the
    // peer being blocked.
    params.peerBlocked = true;
    composerScene(stage, params);
});

// The attach menu with the poll and send-and-buzz entries.
GALLERY_SCENE(u"chat_composer_attach_menu"_s, QSize(640, 420), [](GalleryStage& stage) {
    auto scene = composerScene(stage, composerSceneParams(),
                               {mirtBuzzEnabledProvider.overrideWithValue(true),
                                mirtChatRepositoryProvider.overrideWithValue(nullptr)});
    // The composer on top, so that the menu opening down from its button stays on the stage.
    auto* layout = static_cast<QVBoxLayout*>(stage.root->layout());
    // The cast above relies on composerScene having installed a QVBoxLayout on the root.
    // removeWidget drops just the layout item; the composer remains a child of the root and is put
    // back at index 0, ahead of the timeline label.
    layout->removeWidget(scene.composer);
    layout->insertWidget(0, scene.composer);
    // Showing the root applies the layout, so the button has its final place before the menu opens
    // from it.
    stage.root->show();
    scene.composer->openAttachMenu();
});

// The member sheet send-and-buzz asks in a group room, the mentioned member ticked.
GALLERY_SCENE(u"chat_composer_buzz_targets"_s, QSize(640, 560), [](GalleryStage& stage) {
    // The provider's closure captures this list by copy, because it lives in the container after
    // this function has returned and a reference would dangle.
    const auto members = composerSceneMembers();
    auto scene = composerScene(
        stage, composerSceneParams(),
        {mirtChatRepositoryProvider.overrideWithValue(nullptr),
         mirtRoomDetailProvider.overrideWith([members](Ref, qint64 id) -> QCoro::Task<MirtRoomDetailRes> {
             MirtRoomDetailRes detail;
             // Echoes the requested id, so the detail fits whichever room is asked for. The
             // members keep the ids from composerSceneMembers, which is how the mentioned member
             // can be matched with a row of the sheet.
             detail.room.id = id;
             for (const auto& m : members) {
                 MirtMemberView v;
                 v.id = m.id;
                 v.name = m.name;
                 detail.members.append(v);
             }
             co_return detail;
         })});
    // composerScene pushed the container last, so it is at the back now. Read it before the next
    // push_back, or the cast would be applied to another object.
    auto* container = static_cast<ProviderContainer*>(stage.keep.back().get());
    // The callback does nothing; listening is there to have the detail of room 1 loaded before
    // sendAndBuzz wants its members. The subscription goes into stage.keep to outlast this
    // function.
    stage.keep.push_back(std::make_shared<Subscription>(
        container->listen(mirtRoomDetailProvider(1), [](const auto&, const auto&) {})));
    // Lets pending work for the room detail run before the sheet is asked for.
    QCoreApplication::processEvents();
    stage.root->show();
    scene.composer->insertMention(members[1]);
    auto& controller = scene.composer->controller();
    controller.setValue(mirtInsertText(controller.value(), u"誘捕籠到了，麻煩來搬"_s));
    scene.composer->sendAndBuzz();
});

GALLERY_SCENE(u"chat_poll_sheet"_s, QSize(640, 820), [](GalleryStage& stage) {
    auto* sheet = pollSheetScene(stage, u"週五聚餐要吃什麼？"_s, {u"火鍋"_s, u"燒肉"_s, u"義大利麵"_s});
    // The child is looked up as a plain QWidget, so the switch is set through Qt's property
    // system. "checked" must be a declared property of that widget; otherwise Qt would merely
    // store a dynamic value.
    sheet->findChild<QWidget*>(u"createPollMulti"_s)->setProperty("checked", true);
    // This is the picker that pollSheetScene pushed last. The static cast checks nothing, so it
    // depends on that order.
    auto picker = std::static_pointer_cast<FakeDateTimePicker>(stage.keep.back());
    // The answer has to be in place before pickDeadline asks for it. 5 March 18:00 is three days
    // and eight and a half hours after the sheet's fixed present of 2 March 09:30.
    picker->date = QDate(2026, 3, 5);
    picker->time = QTime(18, 0);
    sheet->pickDeadline();
});

GALLERY_SCENE(u"chat_poll_sheet_error"_s, QSize(640, 760), [](GalleryStage& stage) {
    // The second option is the first with a trailing space, so the two are equal once trimmed but
    // not as typed. The question is filled in, which leaves the options as the thing to complain
    // about.
    auto* sheet = pollSheetScene(stage, u"下次聚會地點"_s, {u"台北車站"_s, u"台北車站 "_s});
    sheet->submit();
});

// Twelve seconds into a voice message: the recording bar over the field, the stop button.
GALLERY_SCENE(u"chat_composer_recording"_s, QSize(640, 240), [](GalleryStage& stage) {
    auto scene = composerScene(stage, composerSceneParams(),
                               {mirtVoiceRecorderFactory.overrideWithValue(MirtVoiceRecorderFactory(
                                   [] { return std::make_unique<GalleryRecorder>(); }))});
    scene.composer->toggleRecord();
    // The start has to be through before time moves, or the advance below would not count towards
    // the recording.
    QCoreApplication::processEvents();
    // 12,400 ms is 12.4 seconds, well inside the twelfth whole second, so the label does not sit
    // on a boundary.
    scene.clock->advance(12400);
});

}  // namespace chat_composer_scenes
