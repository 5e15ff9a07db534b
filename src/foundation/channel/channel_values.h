#pragma once

#include <QtCore/QVariant>

// What one end of a channel reads from the values the other end sent. A missing or mistyped
// value is not an error: it reads as the fallback the method names.

// An integer of any width; anything else (a text, a real number, a bool, null) is the
// fallback. Values beyond the range are clamped.
qint64 mirtChannelInteger(const QVariant& value, qint64 fallback);
// A bool; anything else is the fallback.
bool mirtChannelBool(const QVariant& value, bool fallback);

// A value as the other end receives it: containers rebuilt, texts and bytes in blocks of their
// own, so that nothing the sender still holds (raw data included) is shared.
QVariant mirtChannelCopy(const QVariant& value);
