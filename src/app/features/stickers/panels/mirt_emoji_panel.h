#pragma once

#include "features/chat/models/mirt_sticker.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class WatchScope;

// The composer's emoji panel: the system picker, and with the user's emoji packs a row of tabs
// ("Emoji" first, then one per pack) over the picker or the chosen pack's grid, whose tap puts
// an inline emoji into the text. Sticker packs belong to the sticker panel; while stickers are
// hidden the picker stands alone.
class MirtEmojiPanel final : public QWidget {
    Q_OBJECT
public:
    // Gives the composer's picker built for the height, made under parent.
    using Picker = std::function<QWidget*(int height, QWidget* parent)>;
    using Pick = std::function<void(const MirtStickerRef&)>;

    static constexpr int kTabBarHeight = 52;

    MirtEmojiPanel(ProviderContainer& container, int height, Picker picker, Pick pick, QWidget* parent = nullptr);
    ~MirtEmojiPanel() override;

    // The emoji pack shown; none while the system picker shows.
    std::optional<QString> shownPackId() const { return _shownPack; }
    // The height given to the picker or the grid under the tabs (the whole panel without tabs).
    int bodyHeight() const { return _bodyHeight; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void clear();
    void choose(std::optional<QString> packId);

    ProviderContainerHandle _container;
    int _height;
    Picker _picker;
    Pick _pick;
    std::unique_ptr<WatchScope> _scope;
    std::optional<QString> _chosen;
    std::optional<QString> _shownPack;
    int _bodyHeight = 0;
    QString _shownFor;  // what the content was last built from
    QVBoxLayout* _column = nullptr;
    QWidget* _content = nullptr;
};
