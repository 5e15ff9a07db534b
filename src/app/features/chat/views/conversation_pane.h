#pragma once

#include "core/widgets/placeholder_page.h"

#include <optional>

class QPushButton;

// One room's conversation. Standing alone (a narrow window) it has its own back control.
// Stands in until the conversation subsystem builds it.
class ConversationPane : public MirtPlaceholderPage {
    Q_OBJECT
public:
    ConversationPane(qint64 roomId, bool standalone, std::optional<QString> msg,
                     std::optional<QString> t, QWidget* parent = nullptr);

    qint64 roomId() const { return _roomId; }
    bool standalone() const { return _standalone; }
    const std::optional<QString>& msg() const { return _msg; }
    const std::optional<QString>& t() const { return _t; }
    // Jumps again when msg or t differ from the previous ones.
    void setJump(std::optional<QString> msg, std::optional<QString> t);

Q_SIGNALS:
    void backRequested();

private:
    void showDetail();

    qint64 _roomId;
    bool _standalone;
    std::optional<QString> _msg;
    std::optional<QString> _t;
};
