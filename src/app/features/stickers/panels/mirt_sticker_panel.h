#pragma once

#include "features/chat/models/mirt_sticker.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QString>
#include <QtGui/QRgb>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;
class WatchScope;

// The composer's sticker panel: the user's sticker packs as tabs over the chosen pack's grid; a
// tap sends the sticker. It follows the packs holder (added, removed and reordered packs show at
// once) and asks it, once it is shown, to reload when its list is stale. Empty while stickers
// are hidden.
class MirtStickerPanel final : public QWidget {
    Q_OBJECT
public:
    using Send = std::function<void(const MirtStickerRef&)>;

    MirtStickerPanel(ProviderContainer& container, Send send, int height, QWidget* parent = nullptr);
    ~MirtStickerPanel() override;

    void setPanelHeight(int height);
    // The pack whose stickers show: the chosen one, or the first when it is gone.
    std::optional<QString> shownPackId() const { return _shownPack; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void clear();
    void showMessage(const QString& key, const QString& icon, const QString& text, const QString& buttonKey,
                     const QString& buttonText, const QString& buttonIcon, std::function<void()> onButton);
    void showPacks(const QList<MirtStickerPackView>& packs);
    void manage();

    ProviderContainerHandle _container;
    Send _send;
    std::unique_ptr<WatchScope> _scope;
    std::optional<QString> _chosen;
    std::optional<QString> _shownPack;
    QString _shownFor;  // what the content was last built from
    QVBoxLayout* _column = nullptr;
    QWidget* _content = nullptr;
};
