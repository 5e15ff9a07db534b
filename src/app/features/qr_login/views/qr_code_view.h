#pragma once

#include <QtWidgets/QWidget>

// The QR code of a text, drawn black on a white ground with a 12-pixel margin.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    // Modules per side; 0 when the text could not be encoded.
    int modules() const { return _width; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    int _width = 0;
    QByteArray _cells;  // one byte per module, row by row; 1 is dark
};
