// The compact conversation header's overflow menu, open over a narrow conversation.
#include "core/config/theme/app_theme.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chats/conversation/conversation_more_menu.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A compact header (avatar, name, presence, the overflow button) over a few messages; the
// button's menu opens with the given call state.
void moreMenuStage(GalleryStage& stage, bool canStartCall, bool connecting) {
    const auto& theme = AppTheme::of(stage.brightness);
    const auto& c = theme.colors;
    // No margins or spacing here, so the header and the rule reach both edges; the header and the
    // body bring their own insets.
    auto* column = new QVBoxLayout(stage.root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(64);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(16, 8, 8, 8);
    h->setSpacing(12);
    auto* avatar = new MirtAvatar(u"王小明"_s, std::nullopt, 18);
    avatar->setPresence(MirtPresence::online);
    h->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new QLabel(u"王小明"_s);
    name->setFont(theme.font(AppTextStyle::titleMedium));
    name->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    auto* subtitle = new QLabel(u"上線中・在客戶端開會"_s);
    subtitle->setFont(theme.font(AppTextStyle::bodySmall));
    subtitle->setStyleSheet(u"color: %1;"_s.arg(c.outline.name()));
    texts->addWidget(name);
    texts->addWidget(subtitle);
    // With stretch 1 the texts take all the spare width, which pushes the overflow button to the
    // right edge.
    h->addLayout(texts, 1);
    auto* more = new ConversationMoreMenu(20, true);
    // Set before open() at the end of this function, so the menu is opened with this call state.
    more->setCallState(canStartCall, connecting);
    h->addWidget(more);
    column->addWidget(header);

    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    // The frame's own border is switched off so that the single pixel of height shows the
    // background colour.
    rule->setStyleSheet(u"background: %1; border: none;"_s.arg(c.outlineVariant.name()));
    column->addWidget(rule);

    auto* body = new QWidget;
    auto* b = new QVBoxLayout(body);
    b->setContentsMargins(16, 16, 16, 16);
    b->setSpacing(10);
    const QStringList lines = {u"下午的簡報我放到共用資料夾了"_s, u"第三頁的數字我改過了"_s,
                               u"有問題再打給我"_s, u"好，我等一下看 👀"_s};
    for (int i = 0; i < lines.size(); ++i) {
        auto* bubble = new QLabel(lines[i]);
        bubble->setFont(theme.font(AppTextStyle::bodyLarge));
        // Ownership goes by position: only the fourth line, index 3, is the user's own. Adding or
        // reordering lines means changing this index.
        const bool mine = i == 3;
        bubble->setStyleSheet(u"background: %1; color: %2; border-radius: 16px; padding: 10px 14px;"_s.arg(
            (mine ? c.primaryContainer : c.surfaceContainerHigh).name(),
            (mine ? c.onPrimaryContainer : c.onSurface).name()));
        auto* row = new QHBoxLayout;
        // A stretch before the bubble pushes it right, one after it keeps it left. Each row gets
        // exactly one of the two.
        if (mine) row->addStretch();
        row->addWidget(bubble);
        if (!mine) row->addStretch();
        b->addLayout(row);
    }
    b->addStretch();
    // The body takes what is left of the height: 360 less 64 for the header and 1 for the rule
    // gives 295.
    column->addWidget(body, 1);

    // The root has to be on screen before the menu opens, so that the button has a real position
    // for the menu to open at.
    stage.root->show();
    mirtSpawn(more->open());
}

}  // namespace

// Calls can be started and none is connecting. The next scene changes only the connecting flag, so
// the two pictures differ by that alone.
GALLERY_SCENE(u"chat_views_conversation_more_menu"_s, QSize(480, 360),
              [](GalleryStage& stage) { moreMenuStage(stage, true, false); });

// A call connecting elsewhere: the call entries stay but cannot be picked.
GALLERY_SCENE(u"chat_views_conversation_more_menu_connecting"_s, QSize(480, 360),
              [](GalleryStage& stage) { moreMenuStage(stage, true, true); });
