// What every fuzz target shares: the input as bytes without a copy, and a failure that shows the
// broken rule with the input (hex, since inputs are often not text) before libFuzzer saves it.
#pragma once

#include <QtCore/QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline QByteArray fuzzInput(const uint8_t* data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void fuzzFail(const char* what, const QByteArray& input) {
    std::fprintf(stderr, "%s\n%s\n", what, input.toHex().constData());
    std::abort();
}
