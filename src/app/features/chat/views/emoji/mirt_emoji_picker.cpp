/*
 * Parses emoji-test data into categories and shows them in a tabbed, hand-painted grid. Parsing
 * happens once, on first use of the shared catalog. A tab click goes through showCategory to
 * render, which fills the grid and recolours the tabs, while a click in the grid leads to pick,
 * either directly or by way of the skin tone popup. pick updates the recent list, stores it and
 * only then emits emojiSelected. The grid keeps a reference to the picker's config, so both work
 * from the same sizes and colours.
 */
#include "features/chat/views/emoji/mirt_emoji_picker.h"

#include "core/widgets/mirt_icons.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QFile>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// One row maps a group name of the data to a tab. Rows that share a tab repeat its id and must
// stand next to each other, because mirtParseEmojiTest compares an id only with the last category
// it made.
struct PickerGroup {
    const char* group;
    const char* id;
    const char* icon;
};

// Smileys and people share one tab, as pickers usually show them.
constexpr PickerGroup kPickerGroups[] = {
    {"Smileys & Emotion", "smileys", "sentiment_satisfied_alt"},
    {"People & Body", "smileys", "sentiment_satisfied_alt"},
    {"Animals & Nature", "animals", "pets"},
    {"Food & Drink", "food", "fastfood"},
    {"Activities", "activities", "sports_soccer"},
    {"Travel & Places", "places", "directions_car"},
    {"Objects", "objects", "lightbulb"},
    {"Symbols", "symbols", "emoji_symbols"},
    {"Flags", "flags", "flag"},
};

bool pickerIsSkinTone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

}  // namespace

// Walks the data line by line, with the latest group line deciding the category for what follows.
// All categories are made before the first line is read, so empty data still yields each of them,
// without emoji. A toned form is filed under its base, which must have come earlier in the data.
QList<MirtEmojiCategory> mirtParseEmojiTest(const QByteArray& data) {
    QList<MirtEmojiCategory> out;
    for (const auto& g : kPickerGroups) {
        if (out.isEmpty() || out.last().id != QLatin1StringView(g.id)) {
            out.append(MirtEmojiCategory{QString::fromLatin1(g.id), QString::fromLatin1(g.icon), {}});
        }
    }
    const auto indexOf = [&](const QString& id) {
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out[i].id == id) return i;
        }
        return qsizetype(-1);
    };
    QFont emojiFont(u"Noto Color Emoji"_s);
    const QFontMetrics metrics(emojiFont);
    qsizetype category = -1;
    QHash<QString, std::pair<qsizetype, qsizetype>> byEmoji;  // base emoji -> (category, index)
    for (const QByteArray& rawLine : data.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith("# group:")) {
            const QByteArray group = line.mid(8).trimmed();
            // A group that matches no row, such as Component, leaves category at -1, and its lines
            // are skipped until the next group line.
            category = -1;
            for (const auto& g : kPickerGroups) {
                if (group == g.group) category = indexOf(QString::fromLatin1(g.id));
            }
            continue;
        }
        if (category < 0 || line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype semi = line.indexOf(';');
        const qsizetype hash = line.indexOf('#');
        // The status stands between the semicolon and the hash. Other statuses are passed over,
        // which leaves out the repeats that lack a variation selector.
        if (semi < 0 || hash < 0 || !line.mid(semi + 1, hash - semi - 1).trimmed().startsWith("fully-qualified")) {
            continue;
        }
        QString emoji;
        QList<char32_t> points;
        bool toned = false;
        for (const QByteArray& hex : line.left(semi).simplified().split(' ')) {
            bool ok = false;
            const char32_t cp = char32_t(hex.toUInt(&ok, 16));
            if (!ok) continue;
            points.append(cp);
            if (pickerIsSkinTone(cp)) toned = true;
            emoji += QString::fromUcs4(&cp, 1);
        }
        if (points.isEmpty()) continue;
        // Only what the emoji font can draw (its first code point at least).
        if (!metrics.inFontUcs4(uint(points.first()))) continue;
        QString name = QString::fromUtf8(line.mid(hash + 1).trimmed());
        // "😀 E1.0 grinning face": drop the emoji and its version.
        const qsizetype e = name.indexOf(u" E"_s);
        // In the example the blank before E is at index 2, since the emoji takes two UTF-16 units.
        // The next blank is at 7, so the name starts at 8. With no blank after the version the
        // name is empty.
        if (e >= 0) {
            const qsizetype space = name.indexOf(u' ', e + 2);
            name = space >= 0 ? name.mid(space + 1) : QString();
        }
        // Toned forms don't become entries. Removing the modifier from 1F44B 1F3FB gives 1F44B,
        // whose entry receives the form. A sequence with two modifiers, as for a couple, is
        // dropped, and so is one whose base is unknown.
        if (toned) {
            QString base;
            int tones = 0;
            for (const char32_t cp : points) {
                if (pickerIsSkinTone(cp)) ++tones;
                else base += QString::fromUcs4(&cp, 1);
            }
            const auto it = byEmoji.constFind(base);
            if (tones == 1 && it != byEmoji.cend()) out[it->first].emojis[it->second].skinTones.append(emoji);
            continue;
        }
        // The size before the append is the index the new entry gets, so both inserts have to come
        // before it.
        byEmoji.insert(emoji, {category, out[category].emojis.size()});
        // The base form without the variation selector finds the toned forms too.
        QString plain = emoji;
        plain.remove(QChar(0xFE0F));
        // For 261D FE0F this adds the key 261D, which is what remains of 261D 1F3FB once its
        // modifier is removed.
        if (plain != emoji) byEmoji.insert(plain, {category, out[category].emojis.size()});
        out[category].emojis.append(MirtEmojiEntry{emoji, name, {}});
    }
    return out;
}

// The function-local static is filled on the first call. If the file can't be opened the parser
// gets an empty array, which leaves tabs without emoji.
const QList<MirtEmojiCategory>& mirtEmojiCatalog() {
    static const QList<MirtEmojiCategory> catalog = [] {
        QFile file(u"/usr/share/unicode/emoji/emoji-test.txt"_s);
        return mirtParseEmojiTest(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }();
    return catalog;
}

MirtEmojiPickerConfig mirtEmojiPickerConfig(const AppColorScheme& colors, int height, bool bottomBar) {
    MirtEmojiPickerConfig config;
    config.height = height;
    config.bottomBar = bottomBar;
    config.colors = colors;
    return config;
}

// The painted grid of one category.
class MirtEmojiGrid final : public QWidget, public KeyedHitMap {
public:
    // Both references point into the owning picker. Mouse tracking is needed for hover, because
    // otherwise move events arrive only while a button is held.
    MirtEmojiGrid(MirtEmojiPicker& picker, const MirtEmojiPickerConfig& config)
        : QWidget(&picker), _picker(picker), _config(config) {
        setObjectName(u"emojiPickerGrid"_s);
        setMouseTracking(true);
    }

    void setEntries(QList<MirtEmojiEntry> entries) {
        _entries = std::move(entries);
        relayout();
        update();
    }
    const QList<MirtEmojiEntry>& entries() const { return _entries; }
    // Cells are square and follow the width: 400 pixels with 8 columns give 50. The result may be
    // fractional, which keeps the columns flush with the right edge.
    qreal cell() const { return qreal(width()) / _config.columns; }
    void relayout() {
        // Rounds up to whole rows: 17 entries in 8 columns give (17 + 7) / 8 = 3, hence a minimum
        // height of 150 with 50-pixel cells. The scroll area resizes the grid to its viewport, and
        // this minimum is what makes it scroll.
        const int rows = int((_entries.size() + _config.columns - 1) / _config.columns);
        setMinimumHeight(int(std::ceil(rows * cell())));
    }

    // A key is the prefix emojiCell_, ten characters long, and an index in the current entries, so
    // the same key names another emoji after a category change. A malformed or out-of-range index
    // gives nullopt.
    std::optional<QRect> rectOf(const QString& key) const override {
        if (!key.startsWith(u"emojiCell_"_s)) return std::nullopt;
        bool ok = false;
        const int i = key.mid(10).toInt(&ok);
        if (!ok || i < 0 || i >= _entries.size()) return std::nullopt;
        const qreal c = cell();
        return QRectF((i % _config.columns) * c, (i / _config.columns) * c, c, c).toRect();
    }
    QStringList keys() const override {
        QStringList out;
        for (qsizetype i = 0; i < _entries.size(); ++i) out.append(u"emojiCell_"_s + QString::number(i));
        return out;
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal c = cell();
        QFont f(u"Noto Color Emoji"_s);
        f.setPixelSize(int(std::min<qreal>(_config.emojiSize, c) * 0.82));
        p.setFont(f);
        for (qsizetype i = 0; i < _entries.size(); ++i) {
            const QRectF box((i % _config.columns) * c, (i / _config.columns) * c, c, c);
            if (!box.intersects(event->rect())) continue;
            if (i == _hover) {
                p.setPen(Qt::NoPen);
                p.setBrush(_config.colors.surfaceContainerHighest);
                p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 8, 8);
            }
            p.setPen(_config.colors.onSurface);
            p.drawText(box, Qt::AlignCenter, _entries[i].emoji);
            if (!_entries[i].skinTones.isEmpty() && _config.skinTones) {
                // A small corner mark tells that toned forms are offered.
                p.setPen(Qt::NoPen);
                p.setBrush(_config.colors.outlineVariant);
                const QPointF corner = box.bottomRight() - QPointF(5, 5);
                p.drawPolygon(QPolygonF({corner, corner - QPointF(5, 0), corner - QPointF(0, 5)}));
            }
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const int at = indexAt(e->position());
        if (at != _hover) {
            _hover = at;
            update();
        }
    }
    void leaveEvent(QEvent*) override {
        _hover = -1;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Gives -1 for a point outside the cells. With 50-pixel cells, (130, 60) is row 1, column 2,
    // so index 10. The width test matters because a point past the right edge would otherwise
    // count as a cell of the next row.
    int indexAt(QPointF pos) const {
        const qreal c = cell();
        if (c <= 0 || pos.x() < 0 || pos.y() < 0) return -1;
        const int i = int(pos.y() / c) * _config.columns + int(pos.x() / c);
        return pos.x() < width() && i < _entries.size() ? i : -1;
    }

    MirtEmojiPicker& _picker;
    const MirtEmojiPickerConfig& _config;
    QList<MirtEmojiEntry> _entries;
    int _hover = -1;
    friend class MirtEmojiPicker;
};

// Builds the widgets from top to bottom, then calls render, which needs the tabs, grid, empty
// label and indicator to exist. Without preferences the recent list starts empty and is kept in
// memory only.
MirtEmojiPicker::MirtEmojiPicker(MirtEmojiPickerConfig config, std::shared_ptr<PreferencesStore> preferences,
                                 QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _preferences(std::move(preferences)) {
    setObjectName(u"emojiPicker"_s);
    setFixedHeight(_config.height);
    setAttribute(Qt::WA_StyledBackground);
    const auto& c = _config.colors;
    setStyleSheet(u"MirtEmojiPicker { background: %1; }"_s.arg(c.surfaceContainerLow.name()));
    if (_preferences) {
        if (auto stored = _preferences->value(QString::fromLatin1(kMirtEmojiRecentKey))) _recent = stored->toStringList();
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(u"emojiPickerCategoryBar"_s);
    bar->setFixedHeight(_config.categoryBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(u"QWidget#emojiPickerCategoryBar { background: %1; }"_s.arg(c.surfaceContainer.name()));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 0, 4, 0);
    barLayout->setSpacing(0);
    // The recent tab comes first and has no category in the catalog; render treats its id
    // separately. ids and icons run in parallel, so anything added to one needs a partner in the
    // other.
    QStringList ids = {u"recent"_s};
    QStringList icons = {u"schedule"_s};
    for (const auto& category : mirtEmojiCatalog()) {
        ids.append(category.id);
        icons.append(category.icon);
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        auto* tab = new QPushButton(bar);
        tab->setObjectName(u"emojiCategory_"_s + ids[i]);
        tab->setFlat(true);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setFixedHeight(_config.categoryBarHeight - 4);
        tab->setProperty("categoryId", ids[i]);
        tab->setProperty("iconName", icons[i]);
        tab->setStyleSheet(u"QPushButton { border: none; background: transparent; }"_s);
        connect(tab, &QPushButton::clicked, this, [this, id = ids[i]] { showCategory(id); });
        barLayout->addWidget(tab, 1);
        _tabs.append(tab);
    }
    // Not added to the bar's layout, since placeIndicator sets its geometry by hand.
    _indicator = new QWidget(bar);
    _indicator->setObjectName(u"emojiPickerIndicator"_s);
    _indicator->setAttribute(Qt::WA_StyledBackground);
    _indicator->setStyleSheet(u"background: %1; border-radius: 1px;"_s.arg(c.primary.name()));
    layout->addWidget(bar);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(
        u"QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }"
        " QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        " QScrollBar::handle:vertical { background: %2; border-radius: 2px; min-height: 24px; }"
        " QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"_s.arg(c.surface.name(),
                                                                                      c.outlineVariant.name()));
    _grid = new MirtEmojiGrid(*this, _config);
    _scroll->setWidget(_grid);
    layout->addWidget(_scroll, 1);

    _empty = new QLabel(_config.emptyRecentText, this);
    _empty->setObjectName(u"emojiPickerEmptyRecent"_s);
    _empty->setAlignment(Qt::AlignCenter);
    QFont emptyFont = font();
    emptyFont.setPixelSize(_config.emptyRecentTextSize);
    _empty->setFont(emptyFont);
    _empty->setStyleSheet(u"color: %1; background: %2;"_s.arg(c.onSurfaceVariant.name(), c.surface.name()));
    layout->addWidget(_empty, 1);

    if (_config.bottomBar) {
        auto* bottom = new QWidget(this);
        bottom->setObjectName(u"emojiPickerBottomBar"_s);
        bottom->setFixedHeight(40);
        bottom->setAttribute(Qt::WA_StyledBackground);
        bottom->setStyleSheet(u"QWidget#emojiPickerBottomBar { background: %1; }"_s.arg(c.surfaceContainer.name()));
        auto* bottomLayout = new QHBoxLayout(bottom);
        bottomLayout->setContentsMargins(8, 0, 8, 0);
        bottomLayout->addStretch();
        auto* backspace = new QPushButton(bottom);
        backspace->setObjectName(u"emojiPickerBackspace"_s);
        backspace->setToolTip(u"刪除"_s);
        backspace->setFlat(true);
        backspace->setCursor(Qt::PointingHandCursor);
        backspace->setFixedSize(40, 36);
        backspace->setStyleSheet(u"QPushButton { border: none; background: transparent; color: %1; }"_s.arg(c.primary.name()));
        connect(backspace, &QPushButton::clicked, this, &MirtEmojiPicker::backspacePressed);
        bottomLayout->addWidget(backspace);
        layout->addWidget(bottom);
        // The Material font draws the icon from its name (ligature).
        QFont iconFont(MirtIcons::fontFamily());
        iconFont.setPixelSize(24);
        backspace->setFont(iconFont);
        backspace->setText(u"backspace"_s);
    }
    for (auto* tab : _tabs) {
        QFont iconFont(MirtIcons::fontFamily());
        iconFont.setPixelSize(22);
        tab->setFont(iconFont);
        tab->setText(tab->property("iconName").toString());
    }
    render();
}

// The early return also means that clicking the open recent tab doesn't reload it; its order
// changes after a visit to another tab.
void MirtEmojiPicker::showCategory(const QString& id) {
    if (_current == id) return;
    _current = id;
    render();
}

void MirtEmojiPicker::render() {
    const auto& c = _config.colors;
    QList<MirtEmojiEntry> entries;
    if (_current == u"recent") {
        // Recent emoji carry neither name nor toned forms, so in this tab the grid draws no corner
        // mark and a right click offers nothing.
        for (const QString& e : _recent) entries.append(MirtEmojiEntry{e, {}, {}});
    } else {
        for (const auto& category : mirtEmojiCatalog()) {
            if (category.id == _current) entries = category.emojis;
        }
    }
    _grid->setEntries(entries);
    const bool empty = _current == u"recent" && entries.isEmpty();
    _empty->setVisible(empty);
    _scroll->setVisible(!empty);
    for (auto* tab : _tabs) {
        const bool selected = tab->property("categoryId").toString() == _current;
        tab->setStyleSheet(u"QPushButton { border: none; background: transparent; color: %1; }"_s.arg(
            (selected ? c.primary : c.onSurfaceVariant).name()));
    }
    placeIndicator(true);
}

void MirtEmojiPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeIndicator(false);
}

void MirtEmojiPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeIndicator(false);
}

// The indicator slides under the selected tab.
void MirtEmojiPicker::placeIndicator(bool animate) {
    // Tab positions can be stale until the bar's layout has run, so it is run here before they are
    // read.
    if (auto* bar = _indicator->parentWidget()) bar->layout()->activate();
    for (auto* tab : _tabs) {
        if (tab->property("categoryId").toString() != _current) continue;
        // Inset by 10 pixels on both sides, at the bottom of the bar: a tab 44 wide at x = 88
        // gives a line from 98 that is 24 wide, at y = 43 for a bar of 46. max keeps a very narrow
        // tab from giving a negative width.
        const QRect target(tab->x() + 10, _config.categoryBarHeight - 3, std::max(0, tab->width() - 20), 3);
        if (!animate || !isVisible() || _indicator->geometry().isEmpty()) {
            _indicator->setGeometry(target);
        } else {
            // No start value is set, so the slide begins at the indicator's current geometry. The
            // animation is a child of the indicator and deletes itself when done.
            auto* move = new QPropertyAnimation(_indicator, "geometry", _indicator);
            move->setDuration(_config.indicatorMs);
            move->setEndValue(target);
            move->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
}

void MirtEmojiPicker::pick(const QString& emoji) {
    // Removing before prepending moves a repeated emoji to the front without duplicates: A, B, C
    // with C picked becomes C, A, B. Cutting to recentLimit follows, so the longest unpicked drop
    // out first.
    _recent.removeAll(emoji);
    _recent.prepend(emoji);
    while (_recent.size() > _config.recentLimit) _recent.removeLast();
    if (_preferences) {
        mirtSpawn(_preferences->setValue(QString::fromLatin1(kMirtEmojiRecentKey), _recent), u"emoji recents"_s);
    }
    // The recent tab shows the new order only when it is opened again, so the grid under the
    // pointer does not move.
    Q_EMIT emojiSelected(emoji);
}

// Opens a popup with the untoned emoji first and its toned forms after it. What is needed from
// entry is copied into forms, so the buttons don't depend on the grid's entries later.
void MirtEmojiPicker::offerSkinTones(const MirtEmojiEntry& entry, QPoint globalPos) {
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(u"emojiPickerSkinTones"_s);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setStyleSheet(u"QFrame#emojiPickerSkinTones { background: %1; border: 1px solid %2; border-radius: 8px; }"_s.arg(
        _config.colors.surfaceContainerHigh.name(), _config.colors.outlineVariant.name()));
    auto* row = new QHBoxLayout(popup);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    QStringList forms = {entry.emoji};
    forms.append(entry.skinTones);
    for (qsizetype i = 0; i < forms.size(); ++i) {
        auto* button = new QPushButton(forms[i], popup);
        button->setObjectName(u"emojiSkinTone_"_s + QString::number(i));
        button->setFlat(true);
        button->setFixedSize(_config.emojiSize + 12, _config.emojiSize + 12);
        QFont f(u"Noto Color Emoji"_s);
        f.setPixelSize(_config.emojiSize * 4 / 5);
        button->setFont(f);
        // close() schedules the deletion through WA_DeleteOnClose rather than doing it at once, so
        // the lambda and its form stay valid while pick runs.
        connect(button, &QPushButton::clicked, popup, [this, popup, form = forms[i]] {
            popup->close();
            pick(form);
        });
        row->addWidget(button);
    }
    popup->adjustSize();
    popup->move(globalPos - QPoint(popup->width() / 2, popup->height() + 4));
    popup->show();
}

// A right click on an emoji without toned forms falls through to the left button test and does
// nothing.
void MirtEmojiGrid::mouseReleaseEvent(QMouseEvent* e) {
    const int i = indexAt(e->position());
    if (i < 0) return;
    if (e->button() == Qt::RightButton && _config.skinTones && !_entries[i].skinTones.isEmpty()) {
        _picker.offerSkinTones(_entries[i], e->globalPosition().toPoint());
        return;
    }
    if (e->button() == Qt::LeftButton) _picker.pick(_entries[i].emoji);
}
