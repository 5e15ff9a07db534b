#include "features/announce/announce_entry_button.h"

#include "core/widgets/mirt_icons.h"

using namespace Qt::StringLiterals;

AnnounceEntryButton::AnnounceEntryButton(ProviderContainer&, QWidget* parent) : QToolButton(parent) {
    setObjectName(u"announceEntryButton"_s);
    setIcon(MirtIcons::icon(u"campaign"_s));
    setIconSize(QSize(22, 22));
    setToolTip(u"公告"_s);
    setAutoRaise(true);
    setFixedSize(40, 40);
}
