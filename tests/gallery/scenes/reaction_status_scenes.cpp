// Reactions, the to-do line and hint, the connection strip and the bug status badge.
#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/cards/mirt_bug_status_badge.h"
#include "features/chat/views/cards/mirt_todo_views.h"
#include "features/chat/views/conn_status_bar.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/message/mirt_reaction_chips.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_clock.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The label is returned without a parent, so the caller has to add it to a layout that will own
// it.
QLabel* reactionSceneCaption(const QString& text, const AppThemeData& theme) {
    auto* label = new QLabel(text);
    label->setFont(theme.font(AppTextStyle::labelMedium));
    label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    return label;
}

// A bubble-shaped box with a line of text, the way the conversation draws one.
QWidget* reactionSceneBubble(const QString& text, bool mine, const AppThemeData& theme) {
    auto* bubble = new QLabel(text);
    bubble->setFont(theme.font(AppTextStyle::bodyMedium));
    const QColor fill = mine ? theme.colors.primaryContainer : theme.colors.surfaceContainerHigh;
    const QColor ink = mine ? theme.colors.onPrimaryContainer : theme.colors.onSurface;
    // The colours are written by name(), which gives #rrggbb without alpha, so a translucent theme
    // colour would come out opaque.
    bubble->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 16px; padding: 10px 14px; }"_s.arg(
        fill.name(), ink.name()));
    return bubble;
}

// Ids outside 1 to 4 have no name. The reactions scene uses this with id 9, which is among the
// people behind one of its emoji.
std::optional<QString> reactionSceneName(qint64 id) {
    switch (id) {
    case 1: return u"王小明"_s;
    case 2: return u"陳美玲"_s;
    case 3: return u"林志豪"_s;
    case 4: return u"張雅婷"_s;
    default: return std::nullopt;
    }
}

// Finishes at once and changes nothing. It still matters that it is passed, because chips given an
// empty function instead are the ones that can only be looked at.
QCoro::Task<void> reactionSceneToggle(QString) { co_return; }

// `assignees` may be at most 5, the length of the name list, which is indexed without a bound. The
// done ones are spread over every second place, so `done` has its full effect only up to half the
// assignees, rounded up.
MirtMessageView reactionSceneTodo(MirtTodoDoneMode mode, int assignees, int done) {
    const QStringList names = {u"王小明"_s, u"陳美玲"_s, u"林志豪"_s, u"張雅婷"_s, u"李大華"_s};
    MirtMessageView m;
    m.id = u"g1"_s;
    MirtTodoView todo;
    todo.setAt = u"2026-01-01T00:00:00Z"_s;
    todo.doneMode = mode;
    for (int i = 0; i < assignees; ++i) {
        // Ids run from 1, and places 0, 2 and 4 are filled as done until the count is reached.
        // With 5 assignees and 2 done, i = 0 and i = 2 qualify, giving ids 1 and 3, while i = 4
        // fails because 4 / 2 is not below 2. The date is only a non-null mark.
        todo.assignees.append({i + 1, names[i], (i % 2 == 0 && i / 2 < done) ? std::optional<QString>(u"2026"_s)
                                                                            : std::nullopt});
    }
    m.todo = todo;
    return m;
}

QLabel* reactionSceneStateChip(const QString& text, const AppThemeData& theme) {
    auto* chip = new QLabel(text);
    chip->setFont(theme.font(AppTextStyle::labelSmall));
    chip->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 8px; padding: 1px 6px; }"_s.arg(
        theme.colors.tertiaryContainer.name(), theme.colors.onTertiaryContainer.name()));
    return chip;
}

}  // namespace

// Named, so that the registrars never meet those of another scene file in a batch.
namespace reaction_status_scenes {

GALLERY_SCENE(u"chat_views_reactions"_s, QSize(760, 560), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->setSpacing(6);
    // The numbers are the ids of the people who reacted. The chips are built for id 1, who appears
    // only under the first emoji, so that is the one chip marked as their own.
    const QList<MirtReactionView> reactions = {
        {u"👍"_s, {1, 2, 3}}, {u"❤️"_s, {2}}, {u"😂"_s, {3, 4, 9}}, {u"🙏"_s, {4}},
    };
    // Captures by reference, which holds because it is called only while this scene function is
    // running. The toggle is taken by value and moved on to the chips.
    const auto addMessage = [&](const QString& text, bool mine, std::function<QCoro::Task<void>(QString)> toggle) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(reactionSceneBubble(text, mine, theme), 0, mine ? Qt::AlignRight : Qt::AlignLeft);
        auto* chips = new MirtReactionChips({reactions, 1, mine, std::move(toggle), reactionSceneName});
        // The content area is 760 - 2 * 24 = 712 wide, so this limit keeps the chips to about half
        // of it.
        chips->setMaximumWidth(360);
        column->addWidget(chips, 0, mine ? Qt::AlignRight : Qt::AlignLeft);
        outer->addLayout(column);
        outer->addSpacing(10);
    };
    outer->addWidget(reactionSceneCaption(u"別人的訊息：我的回應以主色標示"_s, theme));
    addMessage(u"明天早上十點的會議改到三樓會議室喔"_s, false, reactionSceneToggle);
    outer->addWidget(reactionSceneCaption(u"自己的訊息：靠右對齊"_s, theme), 0, Qt::AlignRight);
    addMessage(u"收到，我會把簡報帶過去 👌"_s, true, reactionSceneToggle);
    outer->addWidget(reactionSceneCaption(u"尚未送出：只顯示，不能點"_s, theme));
    // The empty braces make an empty std::function, so these chips have no toggle to call.
    addMessage(u"這則還在傳送中"_s, false, {});
    outer->addStretch();

    // The root has to be on screen before the menu is placed, since mapToGlobal below turns a
    // point in the root into a screen position.
    stage.root->show();
    std::vector<MirtMenuEntry> entries{
        mirtReactionMenuEntry(reactions, 1),
        MirtMenuEntry::divider(),
        MirtMenuEntry::item(u"menuReply"_s, u"回覆"_s, u"reply"_s, u"reply"_s),
        MirtMenuEntry::item(u"menuCopy"_s, u"複製"_s, u"copy"_s, u"content_copy"_s),
        MirtMenuEntry::item(u"menuRecall"_s, u"收回"_s, u"recall"_s, u"undo"_s, true, true),
    };
    // The menu's task lasts until a choice is made, so it is spawned and not awaited. The point
    // lies in the right half of the 760 wide root, and the entries are moved in because they are
    // not needed afterwards.
    mirtSpawn(MirtPopupMenu::show(stage.root, stage.root->mapToGlobal(QPoint(400, 290)), std::move(entries),
                                  u"messageMenu"_s));
});

GALLERY_SCENE(u"chat_views_reaction_picker"_s, QSize(520, 760), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addWidget(reactionSceneBubble(u"週五要不要一起吃午餐？"_s, false, theme), 0, Qt::AlignLeft);
    outer->addStretch();
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    // The stage holds the store as well, so it outlives this function independently of the tasks
    // that were given it.
    stage.keep.push_back(preferences);
    // The recent emoji are written before the picker is opened below. In the other order the
    // picker could start with no recents to show.
    mirtSpawn(preferences->setValue(QString::fromLatin1(kMirtEmojiRecentKey),
                                    QStringList{u"👍"_s, u"🎉"_s, u"😂"_s, u"🙏"_s, u"❤️"_s, u"👀"_s, u"🔥"_s,
                                                u"✅"_s, u"😮"_s, u"🥲"_s}),
              u"gallery emoji recents"_s);
    stage.root->show();
    mirtSpawn(showMirtReactionPicker(stage.root, preferences), u"gallery reaction picker"_s);
});

GALLERY_SCENE(u"chat_views_todo_status"_s, QSize(720, 620), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    // All three connection strips run on this one clock, so their timing is controlled by the
    // scene and not by real time.
    auto clock = std::make_shared<FakeClock>();
    stage.keep.push_back(clock);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(6);

    // One strip per state, each over a container of its own.
    for (const MirtConnState state : {MirtConnState::connecting, MirtConnState::reconnecting, MirtConnState::offline}) {
        // Shared because two places need the controller: the provider override, which hands out
        // its stream, and the loop, which sends a state into it later.
        auto states = std::make_shared<StreamController<MirtConnState>>();
        auto container = std::make_shared<ProviderContainer>(std::vector<ProviderOverride>{
            mirtConnStateProvider.overrideWith([states](Ref) { return states->stream(); })});
        stage.keep.push_back(container);
        stage.keep.push_back(states);
        outer->addWidget(new ConnStatusBar(*container, *clock));
        // Sent after the strip has been created, so it reaches a strip that already exists, as a
        // change of connection would.
        states->add(state);
    }
    // Delivers the pending events first, so that the strips have taken in their states and begun
    // to resize. Advancing the clock before that would pass the time with nothing under way.
    QCoreApplication::processEvents();
    // One step of the full resize time brings all three strips to their final height.
    clock->advance(ConnStatusBar::kResizeMs);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 14, 24, 0);
    body->setSpacing(10);
    outer->addLayout(body);
    body->addWidget(reactionSceneCaption(u"待辦負責人"_s, theme));
    // The counts go to reactionSceneTodo, while `state` is plain text for the chip. Nothing ties
    // the two together, so a changed row needs its text checked by hand.
    struct Line {
        MirtTodoDoneMode mode;
        int assignees;
        int done;
        QString state;
    };
    // In the second row the single done assignee is id 1, the id the lines are built for, which is
    // why its chip speaks in the first person. The last row has no assignees, and only its chip
    // says that it is done.
    const Line lines[] = {
        {MirtTodoDoneMode::all, 5, 2, u"待辦"_s},
        {MirtTodoDoneMode::all, 2, 1, u"我已完成"_s},
        {MirtTodoDoneMode::any, 4, 0, u"待辦"_s},
        {MirtTodoDoneMode::any, 0, 0, u"已完成"_s},
    };
    for (const auto& l : lines) {
        auto* card = new QWidget;
        card->setObjectName(u"todoSceneCard"_s);
        // The selector names this one object, so the background and the rounding are not picked up
        // by the labels inside the card.
        card->setStyleSheet(u"#todoSceneCard { background: %1; border-radius: 12px; }"_s.arg(
            theme.colors.surfaceContainerHigh.name()));
        card->setMaximumWidth(440);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(12, 8, 12, 8);
        QFont font = theme.font(AppTextStyle::bodySmall);
        inside->addWidget(new MirtTodoAssigneeLine({reactionSceneTodo(l.mode, l.assignees, l.done), font,
                                                    theme.colors.onSurfaceVariant, u"・負責："_s,
                                                    reactionSceneStateChip(l.state, theme), 1}));
        body->addWidget(card);
    }

    body->addSpacing(6);
    body->addWidget(reactionSceneCaption(u"無法勾選時，點一下說明原因"_s, theme));
    auto* hintRow = new QHBoxLayout;
    auto* locked = new QCheckBox(u"整理季報數據"_s);
    locked->setEnabled(false);
    // The id 42 is not among the assignees 1 to 3, so this box is locked for the person looking. A
    // disabled checkbox does not react to clicks itself, which leaves the tap to the hint around
    // it.
    hintRow->addWidget(new MirtTodoToggleHint(reactionSceneTodo(MirtTodoDoneMode::all, 3, 1), 42, locked));
    auto* mineBox = new QCheckBox(u"更新客戶名單"_s);
    // The counterpart to the locked box: id 1 is the first assignee, has not finished yet, and the
    // checkbox stays enabled.
    hintRow->addWidget(new MirtTodoToggleHint(reactionSceneTodo(MirtTodoDoneMode::any, 3, 0), 1, mineBox));
    hintRow->addStretch();
    body->addLayout(hintRow);

    body->addSpacing(6);
    body->addWidget(reactionSceneCaption(u"問題回報狀態"_s, theme));
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    struct Badge {
        std::optional<qint64> id;
        QString label;
        bool withdrawn;
    };
    // The last entry repeats the id and label of the first with `withdrawn` set, so the two badges
    // differ in that flag alone.
    const Badge specs[] = {{3, u"已解決"_s, false}, {7, u"無法重現"_s, false}, {2, u"處理中"_s, false},
                           {6, u"待確認"_s, false}, {1, u"新回報"_s, false},   {3, u"已解決"_s, true}};
    for (const auto& b : specs) {
        MirtBugReportCard card;
        card.statusId = b.id;
        card.statusLabel = b.label;
        card.withdrawn = b.withdrawn;
        badges->addWidget(new MirtBugStatusBadge(card, theme));
    }
    badges->addStretch();
    body->addLayout(badges);
    outer->addStretch();
});

}  // namespace reaction_status_scenes
