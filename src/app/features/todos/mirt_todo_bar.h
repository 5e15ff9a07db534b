#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtGui/QRgb>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtTodoBarRow;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class WatchScope;

// The room's to-dos in a strip at the top of the conversation: a header that counts the open
// ones and opens the list, and rows to tick, assign, cancel and jump to. While the list is open
// the order it first showed is kept, so a ticked row stays under the pointer; closing and
// opening it sorts afresh. Read-only (an archived room) leaves only the jump.
class MirtTodoBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxListHeight = 260;

    MirtTodoBar(ProviderContainer& container, qint64 roomId, bool readOnly,
                std::function<void(const QString&)> jump, QWidget* parent = nullptr);
    ~MirtTodoBar() override;

    // Another room drops the remembered order.
    void setRoomId(qint64 roomId);
    void setReadOnly(bool readOnly);
    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    // The rows' message ids in the order shown (also while collapsed).
    const QList<QString>& shownIds() const { return _shownIds; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderRows(const QList<MirtMessageView>& list, std::optional<qint64> myId, const QSet<QString>& busy);
    void fitList();
    void style();
    void onTapRow(const QString& messageId);
    static QCoro::Task<void> runSet(QPointer<MirtTodoBar> self, MirtMessageView message,
                                    std::optional<MirtTodoState> state);

    ProviderContainerHandle _container;
    qint64 _roomId;
    bool _readOnly;
    std::function<void(const QString&)> _jump;
    std::unique_ptr<WatchScope> _scope;
    bool _expanded = false;
    QRgb _styledFor = 0;
    std::optional<QList<QString>> _remembered;
    QList<QString> _shownIds;

    QWidget* _header = nullptr;
    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QLabel* _summary = nullptr;
    QLabel* _arrow = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _rowsBox = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
    QHash<QString, MirtTodoBarRow*> _rows;
};
