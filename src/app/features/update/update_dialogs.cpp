/*
 * Builds two dialogs on MirtDialog: one presents a new version with its notes, the other shows a
 * spinner during the check. The update dialog stacks its lines in a column inside a height-limited
 * scroll area and reports the user's choice through finish(). It starts no download itself; acting
 * on the answer is left to the caller.
 */
#include "features/update/update_dialogs.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_spinner.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// dialog serves for the theme lookup only. The label is returned without a parent and gets one
// when the caller's layout takes it. Its text can be selected with the mouse, so versions and
// notes can be copied.
QLabel* updateDialogLine(QWidget* dialog, const QString& key, const QString& text, AppTextStyle style,
                         const QColor& color, bool bold = false) {
    auto* label = new QLabel(text);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = AppTheme::of(dialog).font(style);
    if (bold) font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setStyleSheet(u"color: %1;"_s.arg(color.name()));
    return label;
}

}  // namespace

MirtUpdateDialog::MirtUpdateDialog(QWidget* parent, const QString& localVersion,
                                   const StoreVersionInfo& info, const QString& hint,
                                   const QString& actionLabel)
    : MirtDialog(parent, u"updateDialog"_s, u"有新版本可用"_s) {
    const auto& theme = AppTheme::of(parent);
    auto* content = new QWidget;
    content->setObjectName(u"updateDialogContent"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(updateDialogLine(this, u"updateDialogCurrent"_s, u"目前版本："_s + localVersion,
                                       AppTextStyle::bodyMedium, theme.colors.onSurface));
    column->addWidget(updateDialogLine(this, u"updateDialogLatest"_s, u"最新版本："_s + info.latestVersion,
                                       AppTextStyle::bodyMedium, theme.colors.onSurface));
    // An empty hint, like empty release notes below, leaves out its spacing as well as its line,
    // so no gap remains.
    if (!hint.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(updateDialogLine(this, u"updateDialogHint"_s, hint, AppTextStyle::bodyMedium,
                                           theme.colors.onSurfaceVariant));
    }
    if (!info.releaseNotes.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(updateDialogLine(this, u"updateDialogNotesHeading"_s, u"更新說明："_s,
                                           AppTextStyle::bodyMedium, theme.colors.onSurface, true));
        column->addSpacing(4);
        column->addWidget(updateDialogLine(this, u"updateDialogNotes"_s, info.releaseNotes,
                                           AppTextStyle::bodyMedium, theme.colors.onSurfaceVariant));
    }
    // Takes up spare height so the lines stay together at the top when the viewport is taller than
    // they need.
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"updateDialogScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which makes the long lines wrap. With the
    // horizontal bar off, text wider than the viewport would otherwise be cut off without a way to
    // reach it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without this the scroll area and its content would paint their own background over the
    // dialog's.
    scroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    scroll->setWidget(content);
    // Short content takes its own height; long notes scroll within a bounded dialog.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 360));
    // A content hint of 200 allows heights from 200 to 360; a hint of 900 is capped, so both
    // bounds are 360 and the height is fixed. The hint is read after the lines have been added, as
    // it depends on them.
    scroll->setMaximumHeight(360);
    body()->addWidget(scroll);

    auto* later = addButton(u"updateDialogLater"_s, u"稍後再說"_s, false, false);
    auto* action = addButton(u"updateDialogAction"_s, actionLabel, true, false);
    // no means later and yes means the offered action, whatever actionLabel says.
    connect(later, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(action, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
}

// Adds no buttons and never calls finish() here, so it yields no answer of its own; whoever opens
// it has to close it when the check ends. The empty title leaves the row below to say what is
// happening.
MirtVersionCheckingDialog::MirtVersionCheckingDialog(QWidget* parent)
    : MirtDialog(parent, u"versionCheckingDialog"_s, QString()) {
    const auto& theme = AppTheme::of(parent);
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    auto* spinner = new MirtSpinner(28, 3);
    spinner->setObjectName(u"versionCheckingDialogSpinner"_s);
    spinner->setColor(theme.colors.primary);
    row->addWidget(spinner);
    auto* text = new QLabel(u"檢查更新中…"_s);
    text->setObjectName(u"versionCheckingDialogText"_s);
    text->setFont(theme.font(AppTextStyle::bodyLarge));
    text->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
    // The stretch gives the spare width to the text and keeps the spinner at its own size on the
    // left.
    row->addWidget(text, 1);
    body()->addLayout(row);
    setMinimumWidth(360);
}
