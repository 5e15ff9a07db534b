/*
 * Shows one of two widgets, chosen by the width of the window: the room list when it is narrow, a
 * painted invitation to pick a room when it is wide. Both are built once and share the layout, so
 * a switch only flips their visibility and keeps the list with its state. The choice is made at
 * construction and again on each resize and show.
 */
#include "features/chats/list/chats_home.h"

#include "core/widgets/wide_layout.h"
#include "features/chats/list/chat_list_pane.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

ChatsHome::ChatsHome(ProviderContainer& container, ChatListNavigation navigation, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"ChatsHome"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _list = new ChatListPane(container, std::nullopt, std::move(navigation), MirtClock::system(), this);
    _empty = new MirtEmptyConversation(this);
    layout->addWidget(_list);
    layout->addWidget(_empty);
    render();
}

void ChatsHome::resizeEvent(QResizeEvent*) { render(); }
void ChatsHome::showEvent(QShowEvent*) { render(); }

void ChatsHome::render() {
    const bool wide = mirtIsWideWindow(this);
    _list->setVisible(!wide);
    _empty->setVisible(wide);
}

MirtEmptyConversation::MirtEmptyConversation(QWidget* parent) : QWidget(parent) {
    setObjectName(u"emptyConversation"_s);
    setAccessibleName(u"選擇左側的聊天室開始對話"_s);
}

void MirtEmptyConversation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    // surface is the fallback when the theme has no valid surfaceContainerLowest.
    p.fillRect(rect(), c.surfaceContainerLowest.isValid() ? c.surfaceContainerLowest : c.surface);
    const QFont font = theme.font(AppTextStyle::titleMedium);
    const int textHeight = QFontMetrics(font).height();
    // Icon, gap and text are centred as one block: at a height of 600 with 24 px of text, top is
    // (600 - 108) / 2 = 246.
    const int top = (height() - (72 + 12 + textHeight)) / 2;
    p.drawPixmap(QRect(width() / 2 - 36, top, 72, 72),
                 MirtIcons::pixmap(u"chat_bubble_outline"_s, 72, c.outline, devicePixelRatioF()));
    p.setFont(font);
    p.setPen(c.outline);
    p.drawText(QRect(0, top + 72 + 12, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
               u"選擇左側的聊天室開始對話"_s);
}
