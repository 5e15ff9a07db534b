#pragma once

#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/views/mirt_text_value.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

// Inline emoji while writing: each one is a single code unit of U+E000..U+E0FF in the field's
// text, which the one registry of the process maps to a sticker. On the wire the text holds
// "[表情]" at each emoji instead, with a list of positions.

inline constexpr char16_t kMirtEmojiUnitFirst = 0xE000;
inline constexpr char16_t kMirtEmojiUnitLast = 0xE0FF;
inline constexpr int kMirtMaxInlineEmojis = 30;

inline bool mirtIsEmojiUnitRange(char16_t unit) {
    return unit >= kMirtEmojiUnitFirst && unit <= kMirtEmojiUnitLast;
}

// Unit (as a one-character string) -> sticker, in order.
using MirtEmojiEntries = QList<std::pair<QString, MirtStickerRef>>;

class MirtEmojiTextEditingController;

// Which sticker each emoji unit stands for, shared by every open editor. A unit that occurs in
// an attached editor's text is live and is never given to another sticker; once every unit is
// mapped, a new sticker takes the unit used longest ago.
class MirtComposerEmojiRegistry {
public:
    // The process's registry; tests make their own.
    static MirtComposerEmojiRegistry& instance();
    MirtComposerEmojiRegistry() = default;
    MirtComposerEmojiRegistry(const MirtComposerEmojiRegistry&) = delete;
    MirtComposerEmojiRegistry& operator=(const MirtComposerEmojiRegistry&) = delete;

    std::optional<MirtStickerRef> lookup(char16_t unit) const;
    bool isMapped(char16_t unit) const { return _stickers.contains(unit); }
    MirtEmojiEntries entries() const;
    void touchText(QStringView text);
    // The unit now standing for the sticker, or none when every unit is live or avoided.
    std::optional<QString> allocate(const MirtStickerRef& sticker, const QSet<char16_t>& avoid = {});
    // Unmaps the given units that no attached editor holds.
    void releaseUnused(const QSet<char16_t>& units);
    qint64 stampOf(char16_t unit) const { return _stamps.value(unit, 0); }

private:
    friend class MirtEmojiTextEditingController;
    qint64 touch(char16_t unit);
    QSet<char16_t> liveUnits(const MirtEmojiTextEditingController* except = nullptr) const;
    bool rebind(char16_t unit, const MirtStickerRef& sticker, const QSet<char16_t>& live);
    void attach(MirtEmojiTextEditingController* controller);
    void detach(MirtEmojiTextEditingController* controller);

    QList<char16_t> _order;
    QHash<char16_t, MirtStickerRef> _stickers;
    QHash<char16_t, qint64> _stamps;
    qint64 _counter = 0;
    QList<MirtEmojiTextEditingController*> _attached;
};

// The private-use units of U+E000..U+E0FF that occur in the text.
QSet<char16_t> mirtEmojiRangeUnits(QStringView text);

struct MirtEncodedEmojiText {
    QList<MirtInlineEmojiRef> emojis;
    QString text;
};
// Each mapped unit becomes "[表情]" with its position; unmapped private-use characters stay.
MirtEncodedEmojiText mirtEncodeInlineEmojis(QStringView text, const MirtEmojiEntries& entries);

struct MirtDecodedEmojiText {
    MirtEmojiEntries allocated;
    QString text;
};
// The message form back to the field's form. Raw private-use units of the text are freed from
// stale mappings first and never reused here, so a pasted private-use character stays plain text.
MirtDecodedEmojiText mirtDecodeInlineEmojis(const QString& text, const QList<MirtInlineEmojiRef>& emojis,
                                            MirtComposerEmojiRegistry& registry);

// Replaces the selection with the text; the caret lands after it, no composing range.
MirtTextValue mirtInsertText(const MirtTextValue& value, const QString& text);
// Deletes the selection, else the whole character (grapheme cluster) before the caret.
MirtTextValue mirtBackspace(const MirtTextValue& value);

// A snapshot of an editor: the emoji it holds and its value.
struct MirtEmojiSnapshot {
    MirtEmojiEntries emojiMap;
    MirtTextValue value;
};

// The text model of an editor with inline emoji. Attaches itself to the registry while it lives.
class MirtEmojiTextEditingController : public QObject {
    Q_OBJECT
public:
    using MarkRanges = std::function<QList<std::pair<qsizetype, qsizetype>>(const QString&)>;

    explicit MirtEmojiTextEditingController(
        MarkRanges markRanges = {},
        MirtComposerEmojiRegistry& registry = MirtComposerEmojiRegistry::instance(),
        QObject* parent = nullptr);
    ~MirtEmojiTextEditingController() override;

    MirtComposerEmojiRegistry& registry() const { return _registry; }
    const MirtTextValue& value() const { return _value; }
    const QString& text() const { return _value.text; }
    void setValue(MirtTextValue value);

    MirtEncodedEmojiText encode();
    void setMessage(const QString& text, const QList<MirtInlineEmojiRef>& emojis);
    // False at 30 emoji already or when no unit can be had.
    bool insertEmoji(const MirtStickerRef& sticker);
    int emojiCount() const;
    void prepareInsertPlain(QStringView text);
    // Text pasted from outside the app, made safe to insert: a private-use character in it is
    // never drawn as a sticker. Stale mappings of its units are dropped; a sticker of this text
    // that uses such a unit moves to another unit; a unit another open editor holds is replaced
    // by U+FFFD in the pasted text.
    QString adoptOutsideText(QString pasted);
    MirtEmojiSnapshot snapshot() const { return {emojiMap(), _value}; }
    void restore(const MirtEmojiSnapshot& snapshot);
    MirtEmojiEntries emojiMap() const;
    bool isEmojiUnit(char16_t unit) const { return mirtIsEmojiUnitRange(unit) && _registry.isMapped(unit); }
    // The highlighted ranges, sorted, cut so that none overlaps the one before or passes the end.
    QList<std::pair<qsizetype, qsizetype>> markRanges() const;

Q_SIGNALS:
    void valueChanged();

private:
    MarkRanges _markRanges;
    MirtComposerEmojiRegistry& _registry;
    MirtTextValue _value;
};
