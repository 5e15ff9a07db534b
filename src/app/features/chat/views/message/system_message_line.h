#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/views/cards/mirt_system_cards.h"

#include <QtWidgets/QWidget>

// The day divider of the timeline: a rule, the label in small muted text, another rule.
class DateDivider final : public QWidget {
    Q_OBJECT
public:
    explicit DateDivider(QString label, QWidget* parent = nullptr);
    const QString& label() const { return _label; }
    void setLabel(QString label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
};

// The timeline row of a system message: its card when `cards` has one for it (a call, a
// meeting), else a small centred pill with the system text.
class SystemMessageLine final : public QWidget {
    Q_OBJECT
public:
    SystemMessageLine(MirtMessageView message, bool canCall, bool groupRoom, bool archived,
                      std::shared_ptr<const MirtSystemCards> cards, QWidget* parent = nullptr);
    void setMessage(MirtMessageView message, bool canCall, bool groupRoom, bool archived);
    const MirtMessageView& message() const { return _message; }
    QString text() const;
    // The call or meeting card shown in place of the pill, if any.
    QWidget* card() const { return _card; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect pillRect(int width) const;

    MirtMessageView _message;
    bool _canCall = false;
    bool _groupRoom = false;
    bool _archived = false;
    std::shared_ptr<const MirtSystemCards> _cards;
    QWidget* _card = nullptr;
};
