/*
 * Shows the room's other members with tick boxes and hands the ticked ids to whoever opened the
 * sheet. The widgets are built once; after that a change in the watched room detail, the search
 * text or a tick updates a field and calls render(), which derives what is visible, counted and
 * enabled from those fields. The rows write back through toggle() and the select-all box through
 * toggleAll(), both of which turn the implicit "everyone" into an explicit set. Confirming stores
 * the pick in the shared result and then finishes the surrounding bottom sheet.
 */
#include "features/buzz/views/mirt_buzz_target_sheet.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/buzz/logic/mirt_buzz_target_rules.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kTargetAvatarRadius = 18;
constexpr int kTargetRowSpacing = 2;

QLabel* targetLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    // Names and error texts come from outside, so they are shown as they are and not read as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// One member: the whole row ticks and unticks; the box, the avatar and the name show it.
class BuzzTargetRow final : public QAbstractButton {
public:
    BuzzTargetRow(const ChatMemberOption& option, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(u"buzzTargetItem_"_s + QString::number(option.id));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        const auto& theme = AppTheme::of(this);
        // A name of blanks only gets the placeholder, which also serves as the accessible name;
        // the avatar below is given the name as it came.
        const QString name = option.name.trimmed().isEmpty() ? u"未知使用者"_s : mirtCleanDisplayText(option.name);
        setAccessibleName(name);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(8, 6, 12, 6);
        h->setSpacing(12);
        _box = new QCheckBox(this);
        // Mouse events pass through the box, the avatar and the label to the row. Otherwise a
        // click on the box would tick the box alone, and the sheet would not hear of it.
        _box->setAttribute(Qt::WA_TransparentForMouseEvents);
        _box->setFocusPolicy(Qt::NoFocus);
        h->addWidget(_box);
        auto* avatar = new MirtAvatar(option.name, option.avatar, kTargetAvatarRadius, this);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(avatar);
        auto* label = targetLabel(name, theme.font(AppTextStyle::bodyLarge), theme.colors.onSurface, this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(label, 1);
        connect(this, &QAbstractButton::toggled, _box, &QCheckBox::setChecked);
    }
    // Puts the sheet's selection into the row. The row's signals are blocked, since its toggled
    // signal is wired to the sheet's toggle(), which renders and would come back here. The blocked
    // signal does not reach the box either, so the box is set by hand.
    void setTicked(bool ticked) {
        const QSignalBlocker quiet(this);
        setChecked(ticked);
        _box->setChecked(ticked);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // Nothing but the hover tint is painted here, as the child widgets draw the content;
        // WA_Hover, set in the constructor, brings the repaint when the pointer enters or leaves.
        if (!underMouse()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor hover = AppTheme::of(this).colors.onSurface;
        hover.setAlphaF(0.06f);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QCheckBox* _box = nullptr;
};

// "全選": its state is drawn from the selection, so a click only asks the sheet to toggle.
class BuzzSelectAll final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // The base class would step the box through its three states on a click. With this empty, the
    // state stays as render() set it, while clicked is still emitted and reaches toggleAll().
    void nextCheckState() override {}
};
// The member list asks for the height of its shown rows; the sheet's layout gives it less when
// the sheet meets its height limit, and it scrolls.
class BuzzTargetList final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // updateGeometry() makes the parent layout ask for sizeHint() again; without it a changed
    // height would go unnoticed.
    void setWanted(int height) {
        _wanted = height;
        updateGeometry();
    }
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), _wanted}; }

private:
    int _wanted = 0;
};

}  // namespace

// The order matters: build() makes the widgets that render() fills, and render() returns early
// until _scope exists. A null result is replaced by a slot of the sheet's own, so confirm() can
// write through _result without a check.
MirtBuzzTargetSheet::MirtBuzzTargetSheet(ProviderContainer& container, qint64 roomId, qint64 myId,
                                         QList<MirtMention> mentions, Result result, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _myId(myId),
      _mentions(std::move(mentions)),
      _result(result ? std::move(result) : std::make_shared<std::optional<MirtBuzzTargetPick>>()) {
    setObjectName(u"buzzTargetSheet"_s);
    build();
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here because the header only declares WatchScope, and the unique_ptr needs the full type
// to delete it.
MirtBuzzTargetSheet::~MirtBuzzTargetSheet() = default;

void MirtBuzzTargetSheet::build() {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 16);
    column->setSpacing(10);
    column->addWidget(targetLabel(u"要打給誰？"_s, theme.font(AppTextStyle::titleLarge), c.onSurface));

    _loading = new MirtSpinner(28, 3, this);
    _loading->setObjectName(u"buzzTargetLoading"_s);
    column->addWidget(_loading, 0, Qt::AlignHCenter);

    _failed = new QWidget(this);
    auto* failed = new QVBoxLayout(_failed);
    failed->setContentsMargins(0, 12, 0, 12);
    failed->setSpacing(12);
    _error = targetLabel(QString(), theme.font(AppTextStyle::bodyMedium), c.error, _failed);
    _error->setObjectName(u"buzzTargetError"_s);
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    failed->addWidget(_error);
    auto* retry = new QPushButton(MirtIcons::icon(u"refresh"_s), u"重試"_s, _failed);
    retry->setObjectName(u"buzzTargetRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::tonal);
    // Invalidating the provider has the detail loaded again; the watch in render() then brings the
    // new state back. Nothing happens when the container is already gone.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (auto* container = _container.get()) container->invalidate(mirtRoomDetailProvider(_roomId));
    });
    failed->addWidget(retry, 0, Qt::AlignHCenter);
    column->addWidget(_failed);

    _body = new QWidget(this);
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    _hint = new QWidget(_body);
    _hint->setObjectName(u"buzzTargetMentionHint"_s);
    auto* hint = new QHBoxLayout(_hint);
    hint->setContentsMargins(2, 0, 0, 0);
    hint->setSpacing(6);
    auto* at = new QLabel(_hint);
    at->setPixmap(MirtIcons::pixmap(u"alternate_email"_s, 16, c.primary, devicePixelRatioF()));
    hint->addWidget(at);
    hint->addWidget(targetLabel(u"已預設勾選訊息中 @ 的人"_s, theme.font(AppTextStyle::bodySmall), c.onSurfaceVariant), 1);
    body->addWidget(_hint);

    _search = new QLineEdit(_body);
    _search->setObjectName(u"buzzTargetSearch"_s);
    _search->setPlaceholderText(u"搜尋成員"_s);
    _search->setAccessibleName(u"搜尋成員"_s);
    _search->addAction(MirtIcons::icon(u"search"_s), QLineEdit::LeadingPosition);
    mirtStyleInput(_search);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _query = text;
        render();
    });
    body->addWidget(_search);

    _all = new BuzzSelectAll(_body);
    _all->setObjectName(u"buzzTargetSelectAll"_s);
    _all->setTristate(true);
    _all->setFont(theme.font(AppTextStyle::bodyLarge));
    _all->setCursor(Qt::PointingHandCursor);
    // Listens to clicked, which setCheckState() in render() does not emit, so drawing the state
    // cannot trigger a toggle.
    connect(_all, &QCheckBox::clicked, this, [this] { toggleAll(); });
    auto* allRow = new QHBoxLayout;
    allRow->setContentsMargins(8, 2, 0, 2);
    allRow->addWidget(_all);
    body->addLayout(allRow);

    _empty = targetLabel(QString(), theme.font(AppTextStyle::bodyMedium), c.onSurfaceVariant, _body);
    _empty->setObjectName(u"buzzTargetEmpty"_s);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setContentsMargins(0, 16, 0, 16);
    body->addWidget(_empty);

    auto* list = new BuzzTargetList(_body);
    _list = list;
    _list->setObjectName(u"buzzTargetList"_s);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setWidgetResizable(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    mirtUseThinScrollBars(_list);
    _list->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows->setAutoFillBackground(false);
    _rows = new QVBoxLayout(rows);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(kTargetRowSpacing);
    // The stretch stays the last item and keeps the rows at the top; renderRows() inserts new rows
    // before it.
    _rows->addStretch(1);
    _list->setWidget(rows);
    // Repeated on purpose: QScrollArea::setWidget() turns the background fill on, which would undo
    // the earlier call.
    rows->setAutoFillBackground(false);
    body->addWidget(_list);
    column->addWidget(_body);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 6, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(u"取消"_s, this);
    cancel->setObjectName(u"buzzTargetCancel"_s);
    mirtStyleButton(cancel, MirtButtonStyle::text);
    connect(cancel, &QPushButton::clicked, this, [this] { close(false); });
    _confirm = new QPushButton(this);
    _confirm->setObjectName(u"buzzTargetConfirm"_s);
    mirtStyleButton(_confirm, MirtButtonStyle::filled);
    connect(_confirm, &QPushButton::clicked, this, [this] { confirm(); });
    buttons->addWidget(cancel);
    buttons->addWidget(_confirm);
    column->addLayout(buttons);
}

// The ticked ids, with "everyone" spelled out as the ids of the current options. An explicit set
// is returned as stored, so after a reload it can hold ids that are no longer among the options.
QSet<qint64> MirtBuzzTargetSheet::selection() const {
    if (_selected) return *_selected;
    QSet<qint64> all;
    for (const auto& o : _options) all.insert(o.id);
    return all;
}

// Brings all widgets in line with the current fields. The watch is made anew on each call, and
// _options, _shown and _loaded are refreshed before anything is drawn, since toggleAll() and
// confirm() rely on them later.
void MirtBuzzTargetSheet::render() {
    auto* container = _container.get();
    if (!container || !_scope) return;
    const auto detail = _scope->watch(mirtRoomDetailProvider(_roomId));
    const auto value = detail.valueOrNull();
    _loaded = value.has_value();
    _options = _loaded ? mirtOtherMemberOptions(value->members, _myId) : QList<ChatMemberOption>{};
    if (_loaded && !_seeded) {
        // Once, when the members first arrive; a reload keeps what the user chose.
        _seeded = true;
        if (!_selected) _selected = mirtBuzzDefaultSelection(_mentions, _options, _myId);
        // Set this once, so the hint about mentioned members stays visible even after the user
        // changes the ticks.
        _fromMentions = _selected.has_value();
    }
    // The error is shown only when there is no list to fall back on and no load is running, so a
    // retry goes back to the spinner.
    const bool failed = !_loaded && detail.hasError() && !detail.isLoading();
    const QSet<qint64> selected = selection();
    _shown = mirtBuzzFilterTargets(_options, _query);
    // Two separate counts: total runs over the room's options and feeds the confirm button,
    // shownSelected runs over the search result and feeds the select-all box. With 3 of 5 members
    // ticked and a search showing 2 of them, 1 ticked, the button says 3 and the box is partly
    // checked. Ticked ids missing from the options are not counted.
    int total = 0;
    for (const auto& o : _options) total += selected.contains(o.id) ? 1 : 0;
    int shownSelected = 0;
    for (const auto& o : _shown) shownSelected += selected.contains(o.id) ? 1 : 0;

    _loading->setVisible(!_loaded && !failed);
    _failed->setVisible(failed);
    if (failed) _error->setText(u"成員名單載入失敗："_s + mirtErrorText(detail.error()));
    _body->setVisible(_loaded);
    _hint->setVisible(_fromMentions);

    _all->setText(u"全選（"_s + QString::number(_shown.size()) + u" 人）"_s);
    _all->setEnabled(!_shown.isEmpty());
    // The empty case comes first, as 0 of 0 would otherwise also pass for fully checked.
    _all->setCheckState(_shown.isEmpty() || shownSelected == 0 ? Qt::Unchecked
                        : shownSelected == _shown.size()     ? Qt::Checked
                                                             : Qt::PartiallyChecked);
    _empty->setVisible(_loaded && _shown.isEmpty());
    _empty->setText(_options.isEmpty() ? u"沒有其他成員可以打"_s : u"找不到符合的成員"_s);
    renderRows(_options, selected, _shown);

    _confirm->setText(u"打訊息（"_s + QString::number(total) + u" 人）"_s);
    // Needs at least one ticked member, so the button cannot send an empty choice.
    _confirm->setEnabled(_loaded && total > 0);
}

// Keeps one row per option and hides those outside the search result, so typing neither rebuilds
// rows nor loses ticks. The rows are made again when the ids or their order differ from _rowOrder.
// Afterwards the list's height limits are worked out from the rows still visible.
void MirtBuzzTargetSheet::renderRows(const QList<ChatMemberOption>& options, const QSet<qint64>& selected,
                                     const QList<ChatMemberOption>& shown) {
    QList<qint64> order;
    for (const auto& o : options) order.append(o.id);
    if (order != _rowOrder) {
        // A new member list: the rows are made again (never from a row's own click).
        for (auto* row : std::as_const(_rowOf)) delete row;
        _rowOf.clear();
        _rowOrder = order;
        for (const auto& o : options) {
            auto* row = new BuzzTargetRow(o, _list->widget());
            const qint64 id = o.id;
            connect(row, &QAbstractButton::toggled, this, [this, id](bool checked) { toggle(id, checked); });
            // Inserted just before the closing stretch, which keeps the rows in the order of the
            // options.
            _rows->insertWidget(_rows->count() - 1, row);
            _rowOf.insert(id, row);
        }
    }
    QSet<qint64> visible;
    for (const auto& o : shown) visible.insert(o.id);
    int height = 0;
    int rowHeight = 0;
    // The hash has no fixed order, which does no harm here: the loop sets each row's own state and
    // adds up heights, while the layout keeps the positions.
    for (auto it = _rowOf.cbegin(); it != _rowOf.cend(); ++it) {
        auto* row = static_cast<BuzzTargetRow*>(it.value());
        const bool on = visible.contains(it.key());
        row->setVisible(on);
        row->setTicked(selected.contains(it.key()));
        if (on) {
            rowHeight = row->sizeHint().height() + kTargetRowSpacing;
            height += rowHeight;
        }
    }
    // The list is what gives way when the sheet meets its height limit (down to two rows and a
    // half), so the search and the buttons stay in view; it never grows past its rows.
    _list->setVisible(!shown.isEmpty());
    static_cast<BuzzTargetList*>(_list)->setWanted(height);
    _list->setMaximumHeight(height);
    // With rows of 48 pixels and a spacing of 2, rowHeight is 50 and the floor 125. Four shown
    // rows want 200 and may shrink to 125; a single one wants 50 and keeps 50, because the floor
    // may not exceed the maximum.
    _list->setMinimumHeight(std::min(height, rowHeight * 5 / 2));
}

// Starts from selection(), so the first change makes "everyone" explicit: unticking one of five
// members stores the other four. Ticking that member again stores five ids and does not return to
// "everyone".
void MirtBuzzTargetSheet::toggle(qint64 id, bool checked) {
    QSet<qint64> next = selection();
    if (checked) {
        next.insert(id);
    } else {
        next.remove(id);
    }
    _selected = std::move(next);
    render();
}

void MirtBuzzTargetSheet::toggleAll() {
    // With no member shown there is nothing to toggle, and "everyone" must not become an explicit
    // set by accident.
    if (_shown.isEmpty()) return;
    _selected = mirtBuzzToggleAll(selection(), _shown);
    render();
}

// Writes the pick before closing, because the task waiting for the sheet reads the result as soon
// as the close is reported. An explicit selection is turned into ids together with the current
// options, as it may name members who have left the list.
void MirtBuzzTargetSheet::confirm() {
    if (!_loaded) return;
    if (!_selected) {
        *_result = MirtBuzzTargetPick{};  // everyone, as the server's default targets
    } else {
        *_result = MirtBuzzTargetPick{mirtBuzzTargetUserIds(*_selected, _options)};
    }
    close(true);
}

// A value tells the waiting task to read the result, none tells it that the user backed out.
// Outside a bottom sheet this does nothing.
void MirtBuzzTargetSheet::close(bool confirmed) {
    auto* sheet = MirtBottomSheet::of(this);
    if (sheet) sheet->finish(confirmed ? std::optional<QVariant>(true) : std::nullopt);
}
