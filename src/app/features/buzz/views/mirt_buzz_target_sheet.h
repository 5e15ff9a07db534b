#pragma once

#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/logic/chat_mentions.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtSpinner;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class WatchScope;

// Whom to buzz in a group room ("buzzTargetSheet"): the room's other members as the detail
// loads them, seeded once from the message's mentions (or everyone), a name search, a
// three-state "全選" over the members shown, and "打訊息（n 人）" counting every member ticked,
// shown or not. Until the user changes something the pick stays "everyone", sent as no list.
class MirtBuzzTargetSheet final : public QWidget {
    Q_OBJECT
public:
    using Result = std::shared_ptr<std::optional<MirtBuzzTargetPick>>;

    // result: where the pick goes once "打訊息" is pressed; it outlives the sheet.
    MirtBuzzTargetSheet(ProviderContainer& container, qint64 roomId, qint64 myId, QList<MirtMention> mentions,
                        Result result, QWidget* parent = nullptr);
    ~MirtBuzzTargetSheet() override;

private:
    void build();
    void render();
    void renderRows(const QList<ChatMemberOption>& options, const QSet<qint64>& selected,
                    const QList<ChatMemberOption>& shown);
    void toggle(qint64 id, bool checked);
    void toggleAll();
    void confirm();
    void close(bool confirmed);
    QSet<qint64> selection() const;

    ProviderContainerHandle _container;
    qint64 _roomId;
    qint64 _myId;
    QList<MirtMention> _mentions;
    std::unique_ptr<WatchScope> _scope;

    std::optional<QSet<qint64>> _selected;  // none: everyone, while the user changed nothing
    bool _seeded = false;
    bool _fromMentions = false;
    QString _query;
    QList<ChatMemberOption> _options;
    QList<ChatMemberOption> _shown;
    bool _loaded = false;
    Result _result;

    MirtSpinner* _loading = nullptr;
    QWidget* _failed = nullptr;
    QLabel* _error = nullptr;
    QWidget* _body = nullptr;
    QWidget* _hint = nullptr;
    QLineEdit* _search = nullptr;
    QCheckBox* _all = nullptr;
    QLabel* _empty = nullptr;
    QScrollArea* _list = nullptr;
    QVBoxLayout* _rows = nullptr;
    QList<qint64> _rowOrder;
    QHash<qint64, QAbstractButton*> _rowOf;
    QPushButton* _confirm = nullptr;
};
