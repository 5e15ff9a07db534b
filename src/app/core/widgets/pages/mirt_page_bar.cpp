/*
 * Builds the top bar from a back button and either a title label or the caller's widget. Both
 * mirtPageBar overloads settle on a button first and leave sizes and layout to pageBarWith. The
 * bar is returned without a parent, so the caller owns it until it is placed in a layout or given
 * a parent.
 */
#include "core/widgets/pages/mirt_page_bar.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/pages/mirt_back_guard.h"
#include "foundation/state/provider_container.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

QToolButton* pageBarOwnBack(QWidget* bar, std::function<void()> back) {
    auto* own = new QToolButton(bar);
    own->setObjectName(u"pageBackButton"_s);
    own->setIcon(MirtIcons::icon(u"arrow_back"_s));
    own->setAutoRaise(true);
    own->setCursor(Qt::PointingHandCursor);
    own->setAccessibleName(u"返回"_s);
    mirtSetTooltip(own, u"返回"_s);
    // The button is also the connection's context, so the callback goes away with it.
    QObject::connect(own, &QToolButton::clicked, own, std::move(back));
    return own;
}

QWidget* pageBarWith(QWidget* bar, QAbstractButton* back, const QString& title, QWidget* content) {
    bar->setObjectName(u"pageBar"_s);
    bar->setFixedHeight(64);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 0, 12, 0);
    layout->setSpacing(8);
    back->setIconSize(QSize(22, 22));
    back->setFixedSize(40, 40);
    layout->addWidget(back);
    if (content) {
        // The layout makes the bar the parent of content. The stretch gives it the spare width,
        // which pushes controls added later to the far end; title is not used in this case.
        layout->addWidget(content, 1);
    } else {
        auto* label = new QLabel(title, bar);
        label->setObjectName(u"pageTitle"_s);
        label->setFont(AppTheme::of(bar).font(AppTextStyle::titleLarge));
        layout->addWidget(label, 1);
    }
    return bar;
}

}  // namespace

QWidget* mirtPageBar(ProviderContainer& container, const QString& title, QWidget* content) {
    auto* bar = new QWidget;
    QAbstractButton* back = mirtBackLeading(container, bar);
    // Null means the page could pop when the bar was built; the bar has no other back control, so
    // it makes its own.
    if (!back) {
        back = pageBarOwnBack(bar, [handle = container.handle()] {
            if (auto* c = handle.get()) mirtPopOrChats(*c);
        });
    }
    return pageBarWith(bar, back, title, content);
}

QWidget* mirtPageBar(const QString& title, std::function<void()> back, QWidget* content) {
    auto* bar = new QWidget;
    return pageBarWith(bar, pageBarOwnBack(bar, std::move(back)), title, content);
}

// Null if the bar has no layout or one of another kind; bar itself must not be null.
QHBoxLayout* mirtPageBarLayout(QWidget* bar) { return qobject_cast<QHBoxLayout*>(bar->layout()); }
