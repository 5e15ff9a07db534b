/*
 * Picks the colours of a bug report's status tag and applies them to the label as a style sheet. A
 * tone gives one base colour, from which fill, border and text are derived for a light or dark
 * theme. The badge does this once, in its constructor, so a later theme change needs a new badge.
 */
#include "features/chat/views/cards/mirt_bug_status_badge.h"

using namespace Qt::StringLiterals;

namespace {

// An amount of 0 gives from and 1 gives to; alpha is dropped.
QColor badgeMix(const QColor& from, const QColor& to, qreal amount) {
    const auto channel = [amount](int a, int b) { return qRound(a + (b - a) * amount); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

QColor badgeAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QString badgeCss(const QColor& color) {
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

}  // namespace

MirtBugStatusBadgeColors mirtBugStatusBadgeColors(MirtBugStatusTone tone, const AppThemeData& theme) {
    QColor base;
    switch (tone) {
    case MirtBugStatusTone::success: base = QColor(0x4C, 0xAF, 0x50); break;  // Material green 500
    case MirtBugStatusTone::error: base = theme.colors.error; break;
    case MirtBugStatusTone::warning: base = QColor(0xFF, 0x98, 0x00); break;  // orange 500
    case MirtBugStatusTone::info: base = QColor(0x21, 0x96, 0xF3); break;     // blue 500
    case MirtBugStatusTone::neutral: base = theme.colors.outline; break;
    }
    // Text is moved away from the theme's background: info blue (33, 150, 243) becomes (144, 203,
    // 249) when dark and (23, 105, 170) when light.
    const bool dark = theme.brightness == AppBrightness::dark;
    return {base, badgeAlpha(base, dark ? 0.25 : 0.15), badgeAlpha(base, 0.5),
            dark ? badgeMix(base, Qt::white, 0.5) : badgeMix(base, Qt::black, 0.3)};
}

MirtBugStatusBadge::MirtBugStatusBadge(const MirtBugReportCard& card, const AppThemeData& theme, QWidget* parent)
    : QLabel(card.withdrawn ? u"已撤回"_s : card.statusLabel, parent), _tone(mirtBugStatusTone(card)) {
    setObjectName(u"bugReportStatus"_s);
    // Keeps a label that looks like markup from being rendered as rich text.
    setTextFormat(Qt::PlainText);
    const auto colors = mirtBugStatusBadgeColors(_tone, theme);
    setStyleSheet(u"QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                  " padding: 1px 6px; font-size: 11px; font-weight: 600; }"_s
                      .arg(badgeCss(colors.text), badgeCss(colors.background), badgeCss(colors.border)));
}
