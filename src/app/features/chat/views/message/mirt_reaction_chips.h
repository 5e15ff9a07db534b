#pragma once

#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/models/mirt_message.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtWrapLayout;
class PreferencesStore;

struct MirtReactionChipsParams {
    QList<MirtReactionView> reactions;  // already without blocked users, drawn in this order
    std::optional<qint64> myUserId;
    bool mine = false;  // chips line up at the right edge
    // Empty: the chips only show counts and names.
    std::function<QCoro::Task<void>(QString emoji)> onToggle;
    std::function<std::optional<QString>(qint64 userId)> nameOf;
};

struct MirtReactionChipColors {
    QColor border;
    QColor fill;
    QColor count;
    bool operator==(const MirtReactionChipColors&) const = default;
};
// A chip the user reacted with is drawn in the primary roles, the others in quiet surface ones.
MirtReactionChipColors mirtReactionChipColors(const AppColorScheme& colors, bool mineReacted);

// The reaction chips under a bubble: emoji and count, the user's own marked, names in the
// tooltip; a tap asks the conversation to toggle the user's reaction.
class MirtReactionChips : public QWidget {
    Q_OBJECT
public:
    explicit MirtReactionChips(MirtReactionChipsParams params, QWidget* parent = nullptr);
    ~MirtReactionChips() override;

    void setParams(MirtReactionChipsParams params);
    const MirtReactionChipsParams& params() const { return _params; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void render();
    QStringList drawnState() const;

    MirtReactionChipsParams _params;
    QStringList _drawn;
    MirtWrapLayout* _flow;
};

// The quick reactions of the message menu, in their order.
const QStringList& mirtQuickReactions();

// The message menu's first entry: the six quick reactions and a button for any other emoji. A
// tap answers "react:" + emoji or "reactMore" through onPick.
class MirtReactionMenuRow : public QWidget {
    Q_OBJECT
public:
    MirtReactionMenuRow(const QList<MirtReactionView>& reactions, std::optional<qint64> myUserId,
                        std::function<void(const QString& value)> onPick, QWidget* parent = nullptr);
    ~MirtReactionMenuRow() override;

    static constexpr int kButtonWidth = 38;
    static constexpr int kButtonHeight = 44;
};

// The row as a popup menu entry (key "reactionMenuRow"); a tap closes the menu with its value.
MirtMenuEntry mirtReactionMenuEntry(QList<MirtReactionView> reactions, std::optional<qint64> myUserId);

// The emoji after "react:" in a menu value; none for every other value.
std::optional<QString> mirtMenuReactionEmoji(const QString& value);

// Half the window's height, kept within 260..420.
int mirtReactionPickerHeight(int windowHeight);

// A sheet over the context's window with the whole emoji picker; answers the chosen emoji
// (trimmed) or none when dismissed.
QCoro::Task<std::optional<QString>> showMirtReactionPicker(QWidget* context,
                                                          std::shared_ptr<PreferencesStore> preferences);
