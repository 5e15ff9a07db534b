#pragma once

#include "features/chats/conversation/timeline/conversation_rows.h"

#include <QtCore/QAbstractListModel>

// The conversation's rows for the bottom-up timeline: row 0 is the newest row, the last row the
// top of the history. Each row carries its key (MirtListRole::key); a new list is applied as
// removals, a reorder and insertions, so rows that stay keep their widgets, and only rows whose
// item changed are signalled, so the view redraws only those.
// What a conversation row's widget shows besides its row, as the pane derives it: a change
// redraws the row.
struct MirtConversationRowLook {
    quint64 frame = 0;  // generation of the inputs every row reads (room state, members…)
    std::optional<QString> readLabel;
    std::optional<QString> avatar;
    bool highlighted = false;
    bool operator==(const MirtConversationRowLook&) const = default;
};

// One row of the conversation's list: its key, the row (none for the top of the history) and
// what else its widget shows.
struct MirtConversationListItem {
    MirtConversationListItem() = default;
    MirtConversationListItem(QString key, std::optional<MirtConversationRow> row, MirtConversationRowLook look = {})
        : key(std::move(key)), row(std::move(row)), look(std::move(look)) {}

    QString key;
    std::optional<MirtConversationRow> row;
    MirtConversationRowLook look;
    bool operator==(const MirtConversationListItem&) const = default;
};

class MirtConversationListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static inline const QString topKey = QStringLiteral("historyTop");

    using Look = MirtConversationRowLook;
    using Item = MirtConversationListItem;

    explicit MirtConversationListModel(QObject* parent = nullptr);

    // items newest first, without the top item (it is added last, with topLook).
    void setItems(QList<Item> items, Look topLook);
    void setItems(QList<Item> items) { setItems(std::move(items), Look()); }
    const Item& itemAt(int row) const { return _items.at(row); }
    const QList<Item>& items() const { return _items; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Whether next is the current list with rows added at the front only.
    bool onlyNewAtFront(const QList<Item>& next) const;
    // Takes next, whose keys are the current ones in the same order, and signals the runs of
    // rows whose items differ.
    void applyChanged(QList<Item> next);

    QList<Item> _items;
};
