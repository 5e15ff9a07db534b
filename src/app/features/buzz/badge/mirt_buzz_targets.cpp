/*
 * Builds the bottom sheet that lists who has answered a buzz and when. showMirtBuzzTargets puts
 * together a title, a line on who started the buzz and one row per target, then hands the finished
 * widget to MirtBottomSheet. The times in it go through mirtBuzzTimeText with a single "now". The
 * sheet is a snapshot: nothing here updates it once it is shown.
 */
#include "features/buzz/badge/mirt_buzz_targets.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/wire_values.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// Both times are converted to local time before their dates are compared, so "today" follows the
// user's day and not UTC. With now on 5 March, 09:05 that day gives "09:05" and the same time a
// day earlier gives "3/4 09:05". The year is not shown.
QString mirtBuzzTimeText(const std::optional<QString>& text, const QDateTime& now) {
    if (!text) return {};
    const auto parsed = mirtParseTime(*text);
    if (!parsed) return {};
    const QDateTime local = parsed->toLocalTime();
    const QString hm = local.toString(u"HH:mm"_s);
    if (local.date() == now.toLocalTime().date()) return hm;
    return QString::number(local.date().month()) + u'/' + QString::number(local.date().day()) + u' ' + hm;
}

namespace {

QLabel* buzzSheetLabel(const QString& text, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(text);
    // Names come from users; without this QLabel could take one that looks like markup for rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QPixmap buzzOpenCircle(int size, const QColor& colour, qreal dpr) {
    // The pixmap holds size times dpr real pixels while drawing stays in logical units: size 22 at
    // a ratio of 2 is 44 by 44 pixels. The circle spans 3 to 19, and its 2 px pen reaches from 2
    // to 20, clear of the edges.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2));
    p.drawEllipse(QRectF(3, 3, size - 6, size - 6));
    return pixmap;
}

}  // namespace

void showMirtBuzzTargets(QWidget* context, const MirtBuzzView& buzz, const std::function<QDateTime()>& now) {
    if (!context) return;
    const auto& theme = AppTheme::of(context);
    const auto& c = theme.colors;
    // Read once, so that rows built around midnight agree on which day is today. An empty function
    // falls back to the system clock.
    const QDateTime t = now ? now() : MirtClock::system().now();
    const QString starter = buzz.startedByName.trimmed().isEmpty() ? u"有人"_s : buzz.startedByName.trimmed();

    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(20, 4, 20, 20);
    list->setSpacing(6);
    auto* title = buzzSheetLabel(u"打訊息・已確認 "_s + QString::number(mirtBuzzAckCount(buzz)) + u'/' +
                                     QString::number(buzz.targets.size()),
                                 theme.font(AppTextStyle::titleMedium), c.onSurface);
    title->setObjectName(u"buzzTargetsTitle"_s);
    list->addWidget(title);
    auto* subtitle = buzzSheetLabel(starter + u" 於 "_s + mirtBuzzTimeText(buzz.createdAt, t) + u" 發起"_s,
                                    theme.font(AppTextStyle::bodySmall), c.onSurfaceVariant);
    subtitle->setObjectName(u"buzzTargetsSubtitle"_s);
    list->addWidget(subtitle);
    list->addSpacing(6);
    for (const auto& target : buzz.targets) {
        auto* row = new QWidget;
        row->setObjectName(u"buzzTarget_"_s + QString::number(target.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(12);
        auto* icon = new QLabel;
        const qreal dpr = context->devicePixelRatioF();
        icon->setPixmap(target.ackedAt ? MirtIcons::pixmap(u"check_circle"_s, 22, c.primary, dpr)
                                       : buzzOpenCircle(22, c.outline, dpr));
        line->addWidget(icon);
        // The stretch of 1 gives the name all spare width and pushes the answer to the right edge.
        line->addWidget(buzzSheetLabel(target.name.isEmpty() ? u"未知使用者"_s : target.name,
                                       theme.font(AppTextStyle::bodyLarge), c.onSurface),
                        1);
        QString state = u"尚未確認"_s;
        // ackedAt alone decides whether a target has answered. The action only picks the wording,
        // and anything other than a reply reads as "知道了".
        if (target.ackedAt) {
            const bool replied = target.action == MirtBuzzAckAction::reply;
            state = (replied ? u"回覆"_s : u"知道了"_s) + u"・"_s + mirtBuzzTimeText(target.ackedAt, t);
        }
        auto* answer = buzzSheetLabel(state, theme.font(AppTextStyle::bodySmall),
                                      target.ackedAt ? c.onSurfaceVariant : c.outline);
        answer->setObjectName(u"buzzTargetState_"_s + QString::number(target.id));
        line->addWidget(answer);
        list->addWidget(row);
    }
    // Takes up spare height, so the rows stay together at the top.
    list->addStretch(1);
    MirtBottomSheetSpec spec;
    spec.key = u"buzzTargetsSheet"_s;
    // Multiplying first matters in integer arithmetic, since 7 / 10 alone would be 0. A window 800
    // high allows a sheet of 560.
    if (auto* top = context->window()) spec.maxHeight = top->height() * 7 / 10;
    // Showing the sheet is a coroutine; it is spawned because this function returns without
    // waiting for the sheet to close.
    mirtSpawn(MirtBottomSheet::show(context, content, spec), u"buzz targets"_s);
}
