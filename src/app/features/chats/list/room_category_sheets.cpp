/*
 * Builds the sheet for choosing a room's category and the dialog for naming one, each wrapped in a
 * coroutine that yields the user's answer or none. A tapped row emits a choice, which travels
 * through the sheet's result as a QVariant map and is turned back into a struct after the wait.
 * The name dialog checks its text on submit and copies the accepted text out of the dialog, to be
 * normalised once the wait ends. Nothing here changes a category or a room; callers act on the
 * returned value.
 */
#include "features/chats/list/room_category_sheets.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/views/mirt_rune_limit_formatter.h"
#include "features/chats/list/category_chip_order.h"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Used twice: as the number of categories at which the create row disappears, and as the rune
// limit of the name field. Changing it changes both.
constexpr int kMaxRoomCategories = 20;

// One tappable line of the sheet: icon, label, and a check mark (or its blank).
class MoveSheetRow final : public QAbstractButton {
public:
    MoveSheetRow(const QString& key, const QString& icon, const QString& label, bool checked,
                 QWidget* parent)
        : QAbstractButton(parent), _icon(icon) {
        setObjectName(key);
        // Checked marks the room's current category; a tap closes the sheet instead of toggling.
        setCheckable(true);
        setChecked(checked);
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which the hover fill in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return {320, 48}; }

protected:
    // QAbstractButton calls this on a click and would flip a checkable button; left empty, the
    // check mark stays as the constructor set it.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        if (underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.06);
            p.fillRect(rect(), hover);
        }
        const qreal dpr = devicePixelRatioF();
        const int cy = height() / 2;
        p.drawPixmap(QRect(24, cy - 12, 24, 24), MirtIcons::pixmap(_icon, 24, c.onSurfaceVariant, dpr));
        if (isChecked())
            p.drawPixmap(QRect(width() - 48, cy - 12, 24, 24), MirtIcons::pixmap(u"check"_s, 24, c.primary, dpr));
        p.setFont(theme.font(AppTextStyle::bodyLarge));
        p.setPen(c.onSurface);
        // Starts 16 px after the icon and stops 8 px before the check mark. In a row 320 wide the
        // text gets 200 px, from 64 up to 264, and the mark starts at 272. The space is kept on
        // unchecked rows too, so labels elide at the same width.
        const QRect textRect(64, 0, width() - 64 - 56, height());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    QString _icon;
};

// The id key is left out when there is no category, so its absence, not a special number, means
// uncategorised. Category 7 becomes create=false, id=7; the create row becomes create=true alone.
QVariant moveChoiceToVariant(const MirtMoveSheetChoice& choice) {
    QVariantMap map{{u"create"_s, choice.create}};
    if (choice.categoryId) map.insert(u"id"_s, *choice.categoryId);
    return map;
}

// Must use the same keys as moveChoiceToVariant. It tests for the key first because toLongLong on
// a missing value would give 0, which would read as a real category id.
MirtMoveSheetChoice moveChoiceFromVariant(const QVariant& value) {
    const QVariantMap map = value.toMap();
    MirtMoveSheetChoice choice;
    choice.create = map.value(u"create"_s).toBool();
    if (map.contains(u"id"_s)) choice.categoryId = map.value(u"id"_s).toLongLong();
    return choice;
}

// Wraps an immediate check in a task, the form onSubmit returns. No complaint from the validator
// becomes a null string; otherwise the string is its message.
QCoro::Task<QString> checkCategoryName(QString text, QList<MirtRoomCategoryView> categories,
                                       std::optional<qint64> editingId) {
    co_return mirtValidateCategoryName(text, categories, editingId).value_or(QString());
}

}  // namespace

MirtMoveRoomCategoryList::MirtMoveRoomCategoryList(const QList<MirtRoomCategoryView>& categories,
                                                   std::optional<qint64> current, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"moveRoomCategorySheet"_s);
    const auto& theme = AppTheme::of(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    auto* title = new QLabel(u"移到分類"_s);
    title->setFont(theme.font(AppTextStyle::titleMedium));
    title->setContentsMargins(24, 4, 24, 8);
    layout->addWidget(title);
    auto addRow = [&](const QString& key, const QString& icon, const QString& label, bool checked,
                      MirtMoveSheetChoice choice) {
        auto* row = new MoveSheetRow(key, icon, label, checked, this);
        // The choice is captured by value because the lambda runs long after addRow has returned.
        connect(row, &QAbstractButton::clicked, this, [this, choice] { Q_EMIT chosen(choice); });
        layout->addWidget(row);
    };
    for (const auto& category : categories) {
        addRow(u"categoryOption_"_s + QString::number(category.id), u"label"_s,
               category.name, current == category.id, {false, category.id});
    }
    // Checked when the room has no current category, so an empty current marks this row and none
    // of the category rows above.
    addRow(u"categoryOptionNone"_s, u"label_off"_s, u"未分類"_s, !current, {false, std::nullopt});
    if (categories.size() < kMaxRoomCategories)
        addRow(u"categoryOptionCreate"_s, u"add"_s, u"新增分類…"_s, false, {true, std::nullopt});
}

// Two levels of none: an empty result means the sheet ended without a choice, while a choice with
// an empty categoryId and create false means the uncategorised row was tapped.
QCoro::Task<std::optional<MirtMoveSheetChoice>> mirtPickRoomCategory(
    QWidget* context, QList<MirtRoomCategoryView> categories, std::optional<qint64> current) {
    QWidget* host = context ? context->window() : nullptr;
    auto* list = new MirtMoveRoomCategoryList(categories, current, host);
    MirtBottomSheetSpec spec;
    spec.key = u"moveRoomCategoryBottomSheet"_s;
    // Seven tenths of the window height in whole pixels, so 800 gives 560; 0 when there is no
    // window.
    spec.maxHeight = host ? host->height() * 7 / 10 : 0;
    auto* sheet = new MirtBottomSheet(host, list, spec);
    QObject::connect(list, &MirtMoveRoomCategoryList::chosen, sheet,
                     [sheet](const MirtMoveSheetChoice& choice) { sheet->finish(moveChoiceToVariant(choice)); });
    auto waiting = sheet->open();
    const auto value = co_await std::move(waiting);
    if (!value) co_return std::nullopt;
    co_return moveChoiceFromVariant(*value);
}

QCoro::Task<std::optional<QString>> showRoomCategoryNameDialog(
    QWidget* context, QList<MirtRoomCategoryView> categories,
    std::optional<MirtRoomCategoryView> editing) {
    MirtTextFieldSpec spec;
    spec.key = u"categoryName"_s;
    spec.title = editing ? u"重新命名分類"_s : u"新增分類"_s;
    spec.initialText = editing ? editing->name : QString();
    spec.placeholder = u"例如：工作"_s;
    spec.helperText = u"只有你看得到，最多 20 字"_s;
    spec.actionLabel = u"儲存"_s;
    spec.actionKey = u"confirmCategoryNameButton"_s;
    // An empty name is refused with its own message rather than a disabled button.
    spec.allowEmpty = true;
    // Empty while a new category is being named; when renaming, it tells the validator which
    // category is being edited.
    const std::optional<qint64> editingId = editing ? std::optional<qint64>(editing->id) : std::nullopt;
    spec.onSubmit = [categories, editingId](QString text) {
        return checkCategoryName(std::move(text), categories, editingId);
    };
    auto* dialog = new MirtTextFieldDialog(context, std::move(spec));
    // Found by object name, so this string has to match the name the dialog gives its field; if no
    // child matches, the limit is not attached.
    if (auto* field = dialog->findChild<QLineEdit*>(u"categoryNameField"_s))
        mirtAttachRuneLimit(field, kMaxRoomCategories);
    // Shared with the accepted handler so the text outlives the dialog, which is not touched again
    // after the wait. It stays empty unless accepted fires, and that counts as cancelled below.
    auto submitted = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [dialog, submitted] { *submitted = dialog->property("mirtSubmitted").toString(); });
    auto waiting = dialog->ask();
    const auto result = co_await std::move(waiting);
    if (result != MirtDialogResult::yes || !*submitted) co_return std::nullopt;
    co_return mirtNormalizeCategoryName(**submitted);
}
