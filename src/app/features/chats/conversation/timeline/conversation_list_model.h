#pragma once

#include "features/chats/conversation/timeline/conversation_rows.h"

#include <QtCore/QAbstractListModel>

// The conversation's rows for the bottom-up timeline: row 0 is the newest row, the last row the
// top of the history. Each row carries its key (MirtListRole::key); a new list is applied as
// removals, a reorder and insertions, so rows that stay keep their widgets.
class MirtConversationListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static inline const QString topKey = QStringLiteral("historyTop");

    struct Item {
        QString key;
        std::optional<MirtConversationRow> row;  // none for the top of the history
    };

    explicit MirtConversationListModel(QObject* parent = nullptr);

    // items newest first, without the top item (it is added last).
    void setItems(QList<Item> items);
    const Item& itemAt(int row) const { return _items.at(row); }
    const QList<Item>& items() const { return _items; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Whether next is the current list with rows added at the front only.
    bool onlyNewAtFront(const QList<Item>& next) const;

    QList<Item> _items;
};
