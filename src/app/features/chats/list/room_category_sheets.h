#pragma once

#include "features/chat/models/mirt_room_category.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <optional>

// What the move sheet was closed with: a category (none: uncategorised) or a new one to create.
struct MirtMoveSheetChoice {
    bool create = false;
    std::optional<qint64> categoryId;
    bool operator==(const MirtMoveSheetChoice&) const = default;
};

// The move sheet's list: one row per category (the current one checked), "未分類" and, below
// 20 categories, "新增分類…".
class MirtMoveRoomCategoryList final : public QWidget {
    Q_OBJECT
public:
    MirtMoveRoomCategoryList(const QList<MirtRoomCategoryView>& categories,
                             std::optional<qint64> current, QWidget* parent = nullptr);

Q_SIGNALS:
    void chosen(const MirtMoveSheetChoice& choice);
};

// Shows the move sheet over the context's window; nothing when it is dismissed.
QCoro::Task<std::optional<MirtMoveSheetChoice>> mirtPickRoomCategory(
    QWidget* context, QList<MirtRoomCategoryView> categories, std::optional<qint64> current);

// The name dialog for a new category (editing none) or a renamed one: the normalised name, or
// none when cancelled. Invalid names keep it open with the reason under the field.
QCoro::Task<std::optional<QString>> showRoomCategoryNameDialog(
    QWidget* context, QList<MirtRoomCategoryView> categories,
    std::optional<MirtRoomCategoryView> editing);
