#pragma once

#include <QtWidgets/QWidget>

class QVariantAnimation;

// The app's mark: fades and springs in, then floats and rocks gently, with a soft shadow.
class AnimatedLogo : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedLogo(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {120, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* _intro;
    QVariantAnimation* _idle;
};
