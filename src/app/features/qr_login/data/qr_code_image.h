#pragma once

#include <QtGui/QImage>

class QString;

// The most bytes any QR code holds (the largest symbol, lowest error correction, byte mode).
inline constexpr qsizetype kMirtQrMaxBytes = 2953;

// The error correction a code is made with: medium falls back to low for a text that does not
// fit otherwise; low is low alone.
enum class MirtQrLevel { low, medium };

// The QR code of text as an image of one pixel per module, dark on white, without a quiet zone;
// a null image when text cannot become a code (too long for the largest symbol, or holding a
// NUL, which the encoder would take for the text's end). Cheap to refuse: a text that is too
// long is never handed to the encoder.
QImage mirtQrCodeImage(const QString& text, MirtQrLevel level = MirtQrLevel::medium);
