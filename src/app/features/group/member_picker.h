#pragma once

#include "core/widgets/fields/mirt_settled_query.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtListState;
class MirtPeopleListView;
class MirtWrapLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class WatchScope;

struct MemberPickerParams {
    QList<MirtUserView> selected;
    std::function<void(const QList<MirtUserView>&)> onChanged;
    // The outside people of the new selection, in selection order; optional.
    std::function<void(const QList<MirtUserView>&)> onExternalChanged;
    QSet<qint64> excludeIds;
    int maxCount = 0;
};

// Chooses people for a group: the chosen ones as removable chips, a search field (trimmed,
// 300 ms after the last edit) and the candidates of mirtPickerCandidatesProvider as painted
// check rows, without the user and the excluded ids. The owner keeps the selection and hands it
// back with setSelected; until then clicks build on the picker's own copy, so quick clicks add up.
class MemberPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDebounceMs = 300;
    static constexpr int kChipsMaxHeight = 120;

    MemberPicker(ProviderContainer& container, MirtClock& clock, MemberPickerParams params,
                 QWidget* parent = nullptr);
    ~MemberPicker() override;

    // The owner's new selection; it replaces the picker's own copy.
    void setSelected(QList<MirtUserView> selected);
    void toggle(const MirtUserView& user);

    const std::optional<QString>& query() const { return _query.query(); }
    QLineEdit* field() const { return _field; }
    MirtPeopleListView* list() const { return _list; }

private:
    const QList<MirtUserView>& current() const { return _local ? *_local : _params.selected; }
    void watchQuery();
    void render();
    void renderSelection();
    void emitSelection(QList<MirtUserView> selection);

    ProviderContainerHandle _container;
    MemberPickerParams _params;
    MirtSettledQuery _query;
    std::optional<QList<MirtUserView>> _local;
    // Kept for the picker's life: someone chosen under an earlier search keeps the mark.
    QHash<qint64, bool> _outside;
    QHash<qint64, MirtUserView> _shown;
    std::optional<QList<MirtUserView>> _seeded;
    QScrollArea* _chipsArea;
    QWidget* _chips;
    MirtWrapLayout* _chipsLayout;
    QHash<qint64, QWidget*> _chipOf;
    QLineEdit* _field;
    QLabel* _count;
    QWidget* _friendsError;
    QStackedWidget* _stack;
    MirtListState* _state;
    QLabel* _noFriends;
    QPushButton* _goFriends;
    MirtPeopleListView* _list;
    std::unique_ptr<WatchScope> _scope;
};
