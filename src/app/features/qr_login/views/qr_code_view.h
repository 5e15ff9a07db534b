#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

// The QR code of a text, drawn black on a white ground with a 12-pixel margin. The code's image
// is made once, when the view is built.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(const QString& text, QWidget* parent = nullptr);
    // With the code's image already made (mirtQrCodeImage of text).
    QrCodeView(const QString& text, QImage code, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    // Modules per side; 0 when the text could not be encoded.
    int modules() const { return _code.width(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QImage _code;  // one pixel per module
};
