/*
 * Lets stickers live in plain text as single UTF-16 units from a reserved range, with a registry
 * recording which unit stands for which sticker. Encoding swaps the units for placeholders plus
 * positions, and decoding allocates units to turn them back. Controllers hold the edited text and
 * attach themselves to the registry, which reads their texts to learn the units in use; those
 * aren't handed to another sticker. The range is limited, so the registry stamps units on use and
 * recycles the one idle longest.
 */
#include "features/chat/views/emoji/mirt_emoji_text.h"

#include "foundation/text/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

MirtComposerEmojiRegistry& MirtComposerEmojiRegistry::instance() {
    static MirtComposerEmojiRegistry registry;
    return registry;
}

std::optional<MirtStickerRef> MirtComposerEmojiRegistry::lookup(char16_t unit) const {
    const auto it = _stickers.constFind(unit);
    if (it == _stickers.cend()) return std::nullopt;
    return *it;
}

MirtEmojiEntries MirtComposerEmojiRegistry::entries() const {
    MirtEmojiEntries out;
    out.reserve(_order.size());
    for (const char16_t unit : _order) out.append({QString(QChar(unit)), _stickers.value(unit)});
    return out;
}

// The stamp comes from a growing counter, so a smaller stamp means a longer time since use;
// allocate relies on this when it recycles.
qint64 MirtComposerEmojiRegistry::touch(char16_t unit) {
    _stamps.insert(unit, ++_counter);
    return _counter;
}

void MirtComposerEmojiRegistry::touchText(QStringView text) {
    QSet<char16_t> seen;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (!mirtIsEmojiUnitRange(unit) || !_stickers.contains(unit) || seen.contains(unit)) continue;
        seen.insert(unit);
        touch(unit);
    }
}

QSet<char16_t> mirtEmojiRangeUnits(QStringView text) {
    QSet<char16_t> out;
    for (const QChar c : text) {
        if (mirtIsEmojiUnitRange(c.unicode())) out.insert(c.unicode());
    }
    return out;
}

QSet<char16_t> MirtComposerEmojiRegistry::liveUnits(const MirtEmojiTextEditingController* except) const {
    QSet<char16_t> live;
    for (const auto* controller : _attached) {
        if (controller != except) live.unite(mirtEmojiRangeUnits(controller->text()));
    }
    return live;
}

// Tries three sources in order: a unit already bound to this sticker id, a unit free of binding
// and use, and then the bound unit with the oldest stamp that is in no attached text. Units in
// avoid are passed over each time. Gives nullopt when all three fail.
std::optional<QString> MirtComposerEmojiRegistry::allocate(const MirtStickerRef& sticker,
                                                           const QSet<char16_t>& avoid) {
    for (const char16_t unit : _order) {
        if (_stickers.value(unit).id == sticker.id && !avoid.contains(unit)) {
            _stickers.insert(unit, sticker);
            touch(unit);
            return QString(QChar(unit));
        }
    }
    const QSet<char16_t> live = liveUnits();
    for (char16_t unit = kMirtEmojiUnitFirst;; ++unit) {
        if (!_stickers.contains(unit) && !live.contains(unit) && !avoid.contains(unit)) {
            _order.append(unit);
            _stickers.insert(unit, sticker);
            touch(unit);
            return QString(QChar(unit));
        }
        if (unit == kMirtEmojiUnitLast) break;
    }
    std::optional<char16_t> oldest;
    for (const char16_t unit : _order) {
        if (live.contains(unit) || avoid.contains(unit)) continue;
        // With stamps 5, 2 and 9, and the unit stamped 2 still in a text, the one stamped 5 is
        // taken.
        if (!oldest || stampOf(unit) < stampOf(*oldest)) oldest = unit;
    }
    if (!oldest) return std::nullopt;
    _stickers.insert(*oldest, sticker);
    touch(*oldest);
    return QString(QChar(*oldest));
}

// Removes a unit from _stickers, _stamps and _order together, because entries and allocate walk
// _order and look the sticker up. A unit in an attached text keeps its binding.
void MirtComposerEmojiRegistry::releaseUnused(const QSet<char16_t>& units) {
    if (units.isEmpty()) return;
    const QSet<char16_t> live = liveUnits();
    for (const char16_t unit : units) {
        if (live.contains(unit) || !_stickers.contains(unit)) continue;
        _stickers.remove(unit);
        _stamps.remove(unit);
        _order.removeOne(unit);
    }
}

// Binds a given unit rather than choosing one. Fails if the unit belongs to another sticker, or
// has no binding but occurs in live, where it is ordinary text that would turn into a sticker.
bool MirtComposerEmojiRegistry::rebind(char16_t unit, const MirtStickerRef& sticker,
                                       const QSet<char16_t>& live) {
    const auto it = _stickers.constFind(unit);
    if (it != _stickers.cend()) {
        if (it->id != sticker.id) return false;
        _stickers.insert(unit, sticker);
    } else {
        if (live.contains(unit)) return false;
        _order.append(unit);
        _stickers.insert(unit, sticker);
    }
    touch(unit);
    return true;
}

void MirtComposerEmojiRegistry::attach(MirtEmojiTextEditingController* controller) {
    if (!_attached.contains(controller)) _attached.append(controller);
}

// Has to happen before a controller dies, since liveUnits calls into the listed pointers.
void MirtComposerEmojiRegistry::detach(MirtEmojiTextEditingController* controller) {
    _attached.removeOne(controller);
}

MirtEncodedEmojiText mirtEncodeInlineEmojis(QStringView text, const MirtEmojiEntries& entries) {
    QHash<char16_t, const MirtStickerRef*> byUnit;
    for (const auto& [unit, sticker] : entries) {
        if (unit.size() == 1) byUnit.insert(unit.front().unicode(), &sticker);
    }
    MirtEncodedEmojiText out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (!mirtIsEmojiUnitRange(unit)) continue;
        const auto it = byUnit.constFind(unit);
        if (it == byUnit.cend()) continue;
        out.text += text.sliced(from, i - from);
        // The position is an offset in the output, taken before the placeholder is appended. For
        // ab, a bound unit and c, the first run copies ab and the position is 2.
        out.emojis.append(MirtInlineEmojiRef{out.text.size(), **it});
        out.text += kMirtInlineEmojiPlaceholder;
        from = i + 1;
    }
    out.text += text.sliced(from);
    return out;
}

MirtDecodedEmojiText mirtDecodeInlineEmojis(const QString& text, const QList<MirtInlineEmojiRef>& emojis,
                                            MirtComposerEmojiRegistry& registry) {
    // Units of the range that the incoming text holds literally aren't stickers. Unused bindings
    // for them are released first, and raw is avoided below, so a new sticker can't take the same
    // unit as such a character.
    const QSet<char16_t> raw = mirtEmojiRangeUnits(text);
    registry.releaseUnused(raw);
    MirtDecodedEmojiText out;
    for (const auto& segment : mirtSplitInlineEmojis(QStringView(text), emojis)) {
        if (const auto* run = std::get_if<MirtInlineTextSegment>(&segment)) {
            out.text += run->text;
            continue;
        }
        const auto& emoji = std::get<MirtInlineEmojiSegment<MirtInlineEmojiRef>>(segment).emoji;
        if (const auto unit = registry.allocate(emoji.sticker, raw)) {
            out.text += *unit;
            out.allocated.append({*unit, emoji.sticker});
        } else {
            out.text += kMirtInlineEmojiPlaceholder;
        }
    }
    return out;
}

namespace {

// A negative end puts the caret after the text. Otherwise both ends are clamped and ordered: 4 and
// 2 in five units give {2, 4}, and -1 gives {5, 5}.
std::pair<qsizetype, qsizetype> emojiNormalisedSelection(const MirtTextValue& value) {
    const qsizetype size = value.text.size();
    if (value.selectionStart < 0 || value.selectionEnd < 0) return {size, size};
    const qsizetype a = std::clamp<qsizetype>(value.selectionStart, 0, size);
    const qsizetype b = std::clamp<qsizetype>(value.selectionEnd, 0, size);
    return {std::min(a, b), std::max(a, b)};
}

}  // namespace

MirtTextValue mirtInsertText(const MirtTextValue& value, const QString& text) {
    const auto [start, end] = emojiNormalisedSelection(value);
    QString next = value.text;
    next.replace(start, end - start, text);
    return MirtTextValue::collapsed(next, start + text.size());
}

MirtTextValue mirtBackspace(const MirtTextValue& value) {
    const auto [start, end] = emojiNormalisedSelection(value);
    if (start != end) {
        QString next = value.text;
        next.remove(start, end - start);
        return MirtTextValue::collapsed(next, start);
    }
    if (start == 0) return {value.text, start, end, -1, -1};
    // Deletes a whole grapheme, not one unit. If the boundaries before the caret are 0, 1 and 5,
    // from becomes 1 and four units go.
    const auto bounds = mirtGraphemeBoundaries(QStringView(value.text).first(start));
    const qsizetype from = bounds.size() >= 2 ? bounds[bounds.size() - 2] : 0;
    QString next = value.text;
    next.remove(from, start - from);
    return MirtTextValue::collapsed(next, from);
}

MirtEmojiTextEditingController::MirtEmojiTextEditingController(MarkRanges markRanges,
                                                               MirtComposerEmojiRegistry& registry,
                                                               QObject* parent)
    : QObject(parent), _markRanges(std::move(markRanges)), _registry(registry) {
    // From here on the units in this text count as live. The registry is held by reference and
    // must outlive the controller.
    _registry.attach(this);
}

MirtEmojiTextEditingController::~MirtEmojiTextEditingController() { _registry.detach(this); }

void MirtEmojiTextEditingController::setValue(MirtTextValue value) {
    if (value == _value) return;
    _value = std::move(value);
    Q_EMIT valueChanged();
}

// Touches the units first, so stickers just encoded are the last to be recycled.
MirtEncodedEmojiText MirtEmojiTextEditingController::encode() {
    _registry.touchText(_value.text);
    return mirtEncodeInlineEmojis(_value.text, _registry.entries());
}

void MirtEmojiTextEditingController::setMessage(const QString& text,
                                                const QList<MirtInlineEmojiRef>& emojis) {
    auto decoded = mirtDecodeInlineEmojis(text, emojis, _registry);
    const qsizetype end = decoded.text.size();
    setValue(MirtTextValue::collapsed(std::move(decoded.text), end));
}

bool MirtEmojiTextEditingController::insertEmoji(const MirtStickerRef& sticker) {
    if (emojiCount() >= kMirtMaxInlineEmojis) return false;
    const auto unit = _registry.allocate(sticker);
    if (!unit) return false;
    setValue(mirtInsertText(_value, *unit));
    return true;
}

int MirtEmojiTextEditingController::emojiCount() const {
    int count = 0;
    for (const QChar c : _value.text) {
        if (isEmojiUnit(c.unicode())) ++count;
    }
    return count;
}

void MirtEmojiTextEditingController::prepareInsertPlain(QStringView text) {
    _registry.releaseUnused(mirtEmojiRangeUnits(text));
}

// Keeps range units in pasted text from showing up as stickers. If such a unit is in use only
// here, this text moves to a fresh unit and the old one is released; if another controller uses
// it, or no unit is free, the pasted occurrence becomes U+FFFD.
QString MirtEmojiTextEditingController::adoptOutsideText(QString pasted) {
    const QSet<char16_t> raw = mirtEmojiRangeUnits(pasted);
    if (raw.isEmpty()) return pasted;
    _registry.releaseUnused(raw);
    MirtTextValue value = _value;
    for (const char16_t unit : raw) {
        const auto sticker = _registry.lookup(unit);
        if (!sticker) continue;
        const QSet<char16_t> others = _registry.liveUnits(this);
        if (!others.contains(unit)) {
            const QSet<char16_t> avoid = raw | others | mirtEmojiRangeUnits(value.text);
            if (const auto fresh = _registry.allocate(*sticker, avoid)) {
                // One unit replaces one unit, so the selection still fits. setValue must come
                // before the release, which would otherwise find the old unit live.
                value.text.replace(QChar(unit), fresh->front());
                setValue(value);
                _registry.releaseUnused({unit});
                continue;
            }
        }
        pasted.replace(QChar(unit), QChar(QChar::ReplacementCharacter));
    }
    return pasted;
}

MirtEmojiEntries MirtEmojiTextEditingController::emojiMap() const {
    MirtEmojiEntries out;
    QSet<char16_t> seen;
    for (const QChar c : _value.text) {
        const char16_t unit = c.unicode();
        if (!mirtIsEmojiUnitRange(unit) || seen.contains(unit)) continue;
        const auto sticker = _registry.lookup(unit);
        if (!sticker) continue;
        seen.insert(unit);
        out.append({QString(c), *sticker});
    }
    return out;
}

// This controller is left out of live, as its text is about to be replaced. Where a unit can't be
// rebound and allocate finds a fresh one, the snapshot's text is changed to match before setValue
// announces it.
void MirtEmojiTextEditingController::restore(const MirtEmojiSnapshot& snapshot) {
    const QSet<char16_t> live = _registry.liveUnits(this);
    MirtTextValue value = snapshot.value;
    for (const auto& [unitText, sticker] : snapshot.emojiMap) {
        if (unitText.size() != 1) continue;
        const char16_t unit = unitText.front().unicode();
        if (_registry.rebind(unit, sticker, live)) continue;
        const QSet<char16_t> avoid = mirtEmojiRangeUnits(value.text) | live;
        if (const auto fresh = _registry.allocate(sticker, avoid)) {
            value.text.replace(QChar(unit), fresh->front());
        }
    }
    setValue(std::move(value));
}

// Makes the ranges ascending, disjoint and inside the text. For ten units, (4, 8), (0, 5) and (9,
// 20) become (0, 5), (5, 8) and (9, 10). With equal starts the first one supplied wins, because
// the sort is stable.
QList<std::pair<qsizetype, qsizetype>> MirtEmojiTextEditingController::markRanges() const {
    QList<std::pair<qsizetype, qsizetype>> ranges;
    if (_markRanges) ranges = _markRanges(_value.text);
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<std::pair<qsizetype, qsizetype>> out;
    qsizetype lastEnd = 0;
    for (auto [start, end] : ranges) {
        start = std::max(start, lastEnd);
        end = std::min(end, _value.text.size());
        if (start >= end) continue;
        out.append({start, end});
        lastEnd = end;
    }
    return out;
}
