#pragma once

#include "core/widgets/lists/keyed_list_view.h"
#include "features/chat/logic/chat_status.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <optional>

class MirtSpinner;

// mirtStatusLine with the server's status text made safe to show.
QString mirtPeopleStatusLine(MirtUserStatus status);

// One row of a painted people list: an entry leading to a page, a divider, a person, a muted
// note or an error with its button.
struct MirtPeopleRow {
    enum class Kind { entry, divider, person, note, error };
    enum class Trailing { none, chat, menu, spinner };
    Kind kind = Kind::person;
    QString key{};
    QString title{};     // shown as given; the owner passes server text through mirtSafeDisplayText
    QString subtitle{};
    QString icon{};      // entries: a MirtIcons name
    int badge = 0;       // entries: shown in full when above 0
    std::optional<QString> avatar{};
    std::optional<MirtPresence> presence{};
    Trailing trailing = Trailing::none;
    QString partKey{};   // the trailing menu's or the error button's key
    QString partText{};  // the menu's tooltip or the button's label
    bool enabled = true;  // taps on the row count
    std::optional<bool> checked{};  // people: a leading check box, ticked or not
    QString tag{};                  // people: a small rounded label after the name ("外部")

    bool operator==(const MirtPeopleRow&) const = default;
};

// The rows of a people list. A new list with the same keys in the same order changes the rows
// in place, so a status update does not reset the view.
class MirtPeopleListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit MirtPeopleListModel(QObject* parent = nullptr);

    void setRows(QList<MirtPeopleRow> rows);
    const QList<MirtPeopleRow>& rows() const { return _rows; }
    const MirtPeopleRow* rowAt(int row) const;
    int rowOfKey(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<MirtPeopleRow> _rows;
};

// Paints people rows: avatar with its presence dot, name and status line, the trailing chat icon
// or menu button; entries with their icon and badge. Keyed parts: the menu buttons and the error
// rows' buttons. Pictures come through MirtAvatarImages; an arrival repaints the list that
// wanted it.
class MirtPeopleListDelegate final : public MirtKeyedItemDelegate {
    Q_OBJECT
public:
    explicit MirtPeopleListDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QList<std::pair<QString, QRect>> keyedParts(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row's trailing control sits, in the row's coordinates.
    static QRect trailingRect(const QRect& row);

private:
    QPixmap picture(const std::optional<QString>& url, int diameter, qreal dpr, QWidget* viewport) const;

    mutable QHash<QString, QList<QPointer<QWidget>>> _waiting;
};

// The list view of people rows with its model and delegate. A left click reports the row's key
// and the keyed part under the pointer (the menu button, an error's button) with the pointer's
// global place; rows marked disabled report nothing. The row whose trailing is a spinner gets a
// turning ring over its trailing place ("peopleRowSpinner").
class MirtPeopleListView final : public MirtKeyedListView {
    Q_OBJECT
public:
    explicit MirtPeopleListView(const QString& key, QWidget* parent = nullptr);

    MirtPeopleListModel* rows() const { return _model; }
    void setRows(QList<MirtPeopleRow> rows);
    // The shown ring, or null when no row is busy.
    MirtSpinner* spinner() const { return _spinner; }

Q_SIGNALS:
    void tapped(const QString& rowKey, const QString& partKey, QPoint globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void placeSpinner();

    MirtPeopleListModel* _model;
    MirtSpinner* _spinner;
};
