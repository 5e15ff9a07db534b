#pragma once

// Readable failure messages for the value types tests compare: texts, lists of texts and records
// (their print form). Found by gtest through argument-dependent lookup.

#include "foundation/records/record.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (const auto& s : list) *os << '"' << s.toStdString() << "\", ";
    *os << ']';
}

template <MirtRecord R>
void PrintTo(const R& record, std::ostream* os) {
    *os << record.toString().toStdString();
}
