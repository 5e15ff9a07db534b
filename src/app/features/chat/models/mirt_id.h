#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

// Message ids: decimal texts of 1 to 19 ASCII digits (leading zeros allowed), ordered by value.
// Every other text, and no text, is an invalid id; invalid ids are never an error and sort
// before every valid id. Nineteen digits always fit an unsigned 64-bit integer.

// A message id argument: a text, a view of one, or none (which behaves like an invalid id).
class MirtIdText {
public:
    MirtIdText() = default;
    MirtIdText(std::nullopt_t) {}
    MirtIdText(const QString& text) : _text(text), _present(true) {}
    MirtIdText(QStringView text) : _text(text), _present(true) {}
    MirtIdText(const char16_t* text) : _text(text), _present(true) {}
    MirtIdText(const std::optional<QString>& text)
        : _text(text ? QStringView(*text) : QStringView()), _present(text.has_value()) {}

    QStringView view() const { return _text; }
    bool isPresent() const { return _present; }

private:
    QStringView _text;
    bool _present = false;
};

using MirtIdValue = quint64;

bool isMirtMessageId(MirtIdText text);
// The value of a valid id; none for an invalid one.
std::optional<MirtIdValue> parseMirtId(MirtIdText text);
// -1, 0 or 1. Two invalid ids are equal; "007" equals "7".
int compareMirtId(MirtIdText a, MirtIdText b);
// The later of two ids (a on equal values); none when both are invalid.
std::optional<QString> maxMirtId(MirtIdText a, MirtIdText b);
// The signed 64-bit sort key: 0 for an invalid id, values above 2^63 - 1 held at 2^63 - 1.
qint64 mirtIdSeq(MirtIdText text);
