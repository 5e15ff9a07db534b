#pragma once

#include <QtCore/Qt>

// Item data roles the list engines read from their models.
namespace MirtListRole {
// The row's stable key (QString): what hit maps, recycling and anchoring follow.
inline constexpr int key = Qt::UserRole + 0x4D00;
// An estimated height (int, logical px) for a timeline row that has not been built yet.
inline constexpr int heightHint = Qt::UserRole + 0x4D01;
}  // namespace MirtListRole
