#pragma once

#include "features/chat/models/mirt_message.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

struct MirtReactionChipsParams {
    QList<MirtReactionView> reactions;  // already without blocked users, drawn in this order
    std::optional<qint64> myUserId;
    bool mine = false;  // chips line up at the right edge
    // Empty: the chips only show counts and names.
    std::function<QCoro::Task<void>(QString emoji)> onToggle;
    std::function<std::optional<QString>(qint64 userId)> nameOf;
};

// The reaction chips under a bubble: emoji and count, the user's own marked, names in the
// tooltip; a tap asks the conversation to toggle the user's reaction.
class MirtReactionChips : public QWidget {
    Q_OBJECT
public:
    explicit MirtReactionChips(MirtReactionChipsParams params, QWidget* parent = nullptr);
    ~MirtReactionChips() override;

    void setParams(MirtReactionChipsParams params);

private:
    void render();

    MirtReactionChipsParams _params;
};
