/*
 * Checks how plain structs are read from JSON, written, compared, hashed and printed from one list
 * of fields. Each record type names its fields in mirtRecord, and the order there is the order of
 * keys in the output. A field can be required, fall back to its default, or carry its own rule for
 * reading or writing, and the tables below try these against good and bad input. Separate tests
 * cover the JSON text writer and the three-state optional value.
 */
#include "foundation/records/omittable.h"
#include "foundation/records/record.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

enum class Shade { light, dark, highContrast, unknown };
// The first text is the one used in JSON and the second, where given, is the one used for
// printing: highContrast is written "high_contrast" and printed Shade.highContrast. With one text,
// both uses share it.
inline constexpr MirtEnumEntry<Shade> kShades[] = {
    {Shade::light, u"light"},
    {Shade::dark, u"dark"},
    {Shade::highContrast, u"high_contrast", u"highContrast"},
    {Shade::unknown, u"unknown"},
};
// The argument is unnamed because only its type matters: it picks the table that belongs to the
// enum.
constexpr MirtEnumInfo<Shade> mirtEnumInfo(Shade) { return {u"Shade", kShades}; }

struct Swatch {
    QString name;
    qint64 weight = 0;
    static auto mirtRecord() {
        // A swatch without a name fails to read, while one without a weight reads 0.
        return mirt::record(u"Swatch", mirt::required(u"name", &Swatch::name),
                            mirt::field(u"weight", &Swatch::weight));
    }
    MIRT_RECORD(Swatch)
};

// toArray gives an empty array for anything that is not a list, so "x" reads as no tags, and
// [1,"x",null] reads as just "x".
QList<QString> tolerantTags(const QJsonValue& v) {
    QList<QString> out;
    for (const auto& e : v.toArray()) {
        if (e.isString()) out.append(e.toString());
    }
    return out;
}

// Brings together the reading rules that the tables test. The three Shade members differ on
// purpose: given "violet", shade reads unknown, accent reads none and strictShade throws.
struct Palette {
    qint64 id = 0;
    QString title;
    std::optional<QString> note;
    bool shared = false;
    Shade shade = Shade::light;
    std::optional<Shade> accent;
    Shade strictShade = Shade::light;
    QList<Swatch> swatches;
    std::optional<Swatch> primary;
    QList<QString> tags;
    std::optional<QJsonObject> meta;
    // A plain int, so 4294967296 (2 to the power 32) is refused although it fits the 64-bit id.
    int small = 0;

    static auto mirtRecord() {
        return mirt::record(
            u"Palette", mirt::required(u"id", &Palette::id), mirt::field(u"title", &Palette::title),
            mirt::field(u"note", &Palette::note), mirt::field(u"shared", &Palette::shared),
            mirt::required(u"shade", &Palette::shade).orElse<Shade::unknown>(),
            mirt::field(u"accent", &Palette::accent).orNone(),
            mirt::field(u"strictShade", &Palette::strictShade),
            mirt::field(u"swatches", &Palette::swatches), mirt::field(u"primary", &Palette::primary),
            mirt::field(u"tags", &Palette::tags).readWith(&tolerantTags),
            mirt::field(u"meta", &Palette::meta), mirt::field(u"small", &Palette::small));
    }
    MIRT_RECORD(Palette)
};

// Malformed text gives an empty object and no error, so a typo in a sample reads as if its keys
// were absent.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(Records, MinimalObjectReadsDefaultsAndWritesEveryKeyInOrder) {
    const auto p = Palette::fromJson(obj(R"({"id": 3, "shade": "dark"})"));
    EXPECT_EQ(p.id, 3);
    EXPECT_EQ(p.shade, Shade::dark);
    EXPECT_TRUE(p.title.isEmpty());
    EXPECT_FALSE(p.note.has_value());
    EXPECT_TRUE(p.swatches.isEmpty());
    // The expected text has the keys in field order. Members absent from the input are written
    // too, as their default or as null.
    EXPECT_EQ(mirtJsonText(p.toJson()),
              R"({"id":3,"title":"","note":null,"shared":false,"shade":"dark","accent":null,)"
              R"("strictShade":"light","swatches":[],"primary":null,"tags":[],"meta":null,"small":0})");
}

// One row of the table. A row with ok set must also fill in read; a row that fails leaves it
// empty.
struct ReadCase {
    const char* json;
    bool ok;
    const char* why;
    const char* read = "";  // what a case that reads reads: members of the record written back
};

TEST(Records, StrictReadingTable) {
    const ReadCase cases[] = {
        {R"({"shade":"dark"})", false, "required id absent"},
        {R"({"id":null,"shade":"dark"})", false, "required id null"},
        {R"({"id":"3","shade":"dark"})", false, "integer given as text"},
        {R"({"id":3})", false, "required enum absent"},
        {R"({"id":3,"shade":null})", false, "required enum null"},
        {R"({"id":3,"shade":"violet"})", true, "unknown text reads the fallback",
         R"({"shade":"unknown"})"},
        {R"({"id":3,"shade":7})", true, "non-text enum reads the fallback",
         R"({"shade":"unknown"})"},
        {R"({"id":3,"shade":"dark","strictShade":"violet"})", false, "strict enum unknown"},
        {R"({"id":3,"shade":"dark","title":5})", false, "text field holds a number"},
        {R"({"id":3,"shade":"dark","title":null})", true, "null text reads default",
         R"({"title":""})"},
        {R"({"id":3,"shade":"dark","shared":"yes"})", false, "flag holds a text"},
        {R"({"id":3,"shade":"dark","swatches":{}})", false, "list holds an object"},
        {R"({"id":3,"shade":"dark","swatches":[{"name":"a"},{"weight":1}]})", false,
         "one bad entry fails the list"},
        {R"({"id":3,"shade":"dark","primary":[]})", false, "nested record holds a list"},
        {R"({"id":3,"shade":"dark","tags":[1,"x",null]})", true, "tolerant reader skips",
         R"({"tags":["x"]})"},
        {R"({"id":3,"shade":"dark","tags":"x"})", true, "tolerant reader ignores non-lists",
         R"({"tags":[]})"},
        {R"({"id":3,"shade":"dark","meta":[]})", false, "map holds a list"},
        {R"({"id":1e300,"shade":"dark"})", false, "integer beyond 64 bits"},
        {R"({"id":-9223372036854775808,"shade":"dark"})", true, "smallest 64-bit integer",
         R"({"id":-9223372036854775808,"shade":"dark"})"},
        {R"({"id":3,"shade":"dark","small":4294967296})", false, "beyond a 32-bit field"},
        {R"({"id":3,"shade":"dark","accent":"violet"})", true, "optional enum unknown reads none",
         R"({"accent":null,"shade":"dark"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.ok) {
            EXPECT_THROW(Palette::fromJson(obj(c.json)), MirtJsonError);
            continue;
        }
        // The record is written and turned back into JSON values, so the written form is checked
        // along with the reading.
        const QJsonObject got =
            QCborValue(Palette::fromJson(obj(c.json)).toJson()).toJsonValue().toObject();
        const QJsonObject want = obj(c.read);
        // An empty object would make the loop below run zero times and let the case pass
        // unchecked.
        ASSERT_FALSE(want.isEmpty()) << "a case that reads says what it reads";
        // Only the keys named in the row are compared, so a row lists just the members it is
        // about.
        for (auto it = want.begin(); it != want.end(); ++it) {
            EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();
        }
    }
    // A value that is not an object at all is refused as well.
    EXPECT_THROW(Palette::fromJson(QJsonValue(u"text"_s)), MirtJsonError);
}

TEST(Records, ReadingDetails) {
    auto p = Palette::fromJson(obj(R"({"id": 12.7, "shade": "violet", "accent": "violet",
        "tags": ["a", 2, "b"], "meta": {"z": 1, "a": [true]}})"));
    // Fractions are cut toward zero: 12.7 reads 12, and further down -12.7 reads -12, where
    // rounding down would give -13.
    EXPECT_EQ(p.id, 12);
    EXPECT_EQ(p.shade, Shade::unknown);
    EXPECT_FALSE(p.accent.has_value());
    EXPECT_EQ(p.tags, (QList<QString>{u"a"_s, u"b"_s}));
    EXPECT_EQ(Palette::fromJson(obj(R"({"id": -12.7, "shade": "dark"})")).id, -12);
    // This is 2 to the power 53 plus 1, the first whole number a double cannot hold; read through
    // a double it would end in 992.
    EXPECT_EQ(Palette::fromJson(obj(R"({"id": 9007199254740993, "shade": "dark"})")).id,
              9007199254740993LL);

    try {
        Palette::fromJson(obj(R"({"id": 3, "shade": "dark", "title": 5})"));
        FAIL();
    } catch (const MirtJsonError& e) {
        // The error names the record and the field, so a bad reply can be traced to its key.
        EXPECT_EQ(e.record(), u"Palette"_s);
        EXPECT_EQ(e.field(), u"title"_s);
    }
}

TEST(Records, RoundTripEqualityHashAndPrint) {
    const char* json = R"({"id": 5, "title": "Sea", "note": "n", "shared": true,
        "shade": "high_contrast", "accent": "dark", "swatches": [{"name": "a", "weight": 2}],
        "primary": {"name": "p"}, "tags": ["x"], "meta": {"k": "v", "n": 1}, "small": 7})";
    const auto a = Palette::fromJson(obj(json));
    // The second record is read from what the first one wrote, so a member lost on the way would
    // break the equality.
    const auto b = Palette::fromJson(mirtToJsonValue(a.toJson()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    auto c = a;
    // Just one value inside the nested object differs, so both the comparison and the hash have to
    // look into it.
    c.meta = obj(R"({"k": "w", "n": 1})");
    EXPECT_NE(a, c);
    EXPECT_NE(qHash(a), qHash(c));
    EXPECT_EQ(Swatch::fromJson(obj(R"({"name":"a","weight":2})")).toString(),
              u"Swatch(name: a, weight: 2)"_s);
    // The sample leaves out strictShade and the weight of primary, which print as their defaults,
    // light and 0.
    EXPECT_EQ(a.toString(),
              u"Palette(id: 5, title: Sea, note: n, shared: true, shade: Shade.highContrast, "
              u"accent: Shade.dark, strictShade: Shade.light, swatches: [Swatch(name: a, weight: 2)], "
              u"primary: Swatch(name: p, weight: 0), tags: [x], meta: {k: v, n: 1}, small: 7)"_s);
}

TEST(JsonText, EscapesLikeJsonAndKeepsUtf8) {
    QCborMap m;
    m.insert(u"t"_s, QString(u"a\"b\\c\n\u0001é😀中"_s));
    m.insert(u"lone"_s, QString(QChar(0xD800)));
    m.insert(u"a"_s, QCborValue(1.5));
    // A double with a whole value keeps its ".0" in the text, so it still reads as a double.
    m.insert(u"w"_s, QCborValue(2.0));
    EXPECT_EQ(mirtJsonText(m),
              QByteArray(R"({"t":"a\"b\\c\n\u0001)") + QByteArray("\xC3\xA9\xF0\x9F\x98\x80\xE4\xB8\xAD") +
                  QByteArray(R"(","lone":"\ud800","a":1.5,"w":2.0})"));
}

// A closed family with its own print form, held in a record's list.
class Tag {
public:
    explicit Tag(QString text) : _text(std::move(text)) {}
    static Tag fromJson(const QJsonValue& v) {
        // The field argument stays empty, since this type is a bare text without fields.
        if (!v.isString()) throw MirtJsonError(u"Tag"_s, {}, u"expected a text"_s);
        return Tag(v.toString());
    }
    QCborValue toJson() const { return QCborValue(_text); }
    // The angle brackets make the print form differ from the JSON form, so a test can tell which
    // one a record used.
    QString toString() const { return u"<"_s + _text + u'>'; }
    bool operator==(const Tag&) const = default;
    const QString& text() const { return _text; }

private:
    QString _text;
};
// Hashes the text, the one member that equality compares, so equal tags have equal hashes.
size_t qHash(const Tag& t, size_t seed = 0) { return qHash(t.text(), seed); }

struct Labelled {
    QList<Tag> tags;
    std::optional<QString> hint;
    static QCborValue writeHint(const std::optional<QString>& h) {
        // A default-made QCborValue is undefined, which is not the same as null; a null would be a
        // value to write.
        return h ? QCborValue(*h) : QCborValue();  // none leaves the key out
    }
    static auto mirtRecord() {
        return mirt::record(u"Labelled", mirt::field(u"tags", &Labelled::tags),
                            mirt::field(u"hint", &Labelled::hint).writeWith(&writeHint));
    }
    MIRT_RECORD(Labelled)
};

TEST(Records, HandWrittenValueTypesAndLeftOutKeys) {
    const auto l = Labelled::fromJson(obj(R"({"tags": ["a", "b"]})"));
    EXPECT_EQ(l.tags, (QList<Tag>{Tag(u"a"_s), Tag(u"b"_s)}));
    // The empty hint is still printed as null, although the JSON text below has no such key.
    EXPECT_EQ(l.toString(), u"Labelled(tags: [<a>, <b>], hint: null)"_s);
    EXPECT_EQ(mirtJsonText(l.toJson()), QByteArray(R"({"tags":["a","b"]})"));
    auto h = l;
    h.hint = u"x"_s;
    EXPECT_EQ(mirtJsonText(h.toJson()), QByteArray(R"({"tags":["a","b"],"hint":"x"})"));
    // The same tags in another order must give another hash.
    EXPECT_NE(::qHash(l), ::qHash(Labelled::fromJson(obj(R"({"tags": ["b", "a"]})"))));
    EXPECT_THROW(Labelled::fromJson(obj(R"({"tags": ["a", 1]})")), MirtJsonError);
}

TEST(JsonText, WholeNumbersBeyond64BitsStayExact) {
    QCborArray a{QCborValue(1e20), QCborValue(-9223372036854775808.0), QCborValue(1e21)};
    // 1e20 is too big for 64 bits and is still written digit by digit with ".0". The exponent form
    // is used for 1e21. The middle number is the lowest 64-bit integer, held here as a double.
    EXPECT_EQ(mirtJsonText(a), QByteArray("[100000000000000000000.0,-9223372036854775808.0,1e+21]"));
}

TEST(Omittable, ThreeStates) {
    MirtOmittable<QString> omitted;
    MirtOmittable<QString> cleared = std::nullopt;
    MirtOmittable<QString> set = u"x"_s;
    // The marker gives the same state as a value that was never set, while nullopt means an
    // explicit null.
    MirtOmittable<QString> marker = mirtOmit;
    EXPECT_TRUE(omitted.isOmitted());
    EXPECT_TRUE(marker.isOmitted());
    EXPECT_TRUE(cleared.isNull());
    EXPECT_FALSE(cleared.isOmitted());
    EXPECT_EQ(set.value(), u"x"_s);
}

}  // namespace

namespace {
TEST(Records, StreamedTextEqualsTheWrittenTree) {
    const auto p = Palette::fromJson(obj(R"({"id": 5, "title": "S\"ea\n", "shade": "dark",
        "swatches": [{"name": "a"}], "meta": {"k": [1, 2.5, null, "x"]}})"));
    // Writing straight from the record must match writing through the tree. The sample has
    // escapes, a swatch whose weight is filled in by default, and mixed values in a free-form
    // object.
    EXPECT_EQ(mirtJsonText(p), mirtJsonText(p.toJson()));
}
}  // namespace
