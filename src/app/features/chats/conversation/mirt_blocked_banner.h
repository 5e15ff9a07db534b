#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class ProviderContainer;
class QPushButton;
class WatchScope;

// The strip under a direct conversation whose peer the user blocked: "你已封鎖此人" and
// "解除封鎖", disabled while a block or unblock request for the peer runs.
class MirtBlockedBanner final : public QWidget {
    Q_OBJECT
public:
    MirtBlockedBanner(ProviderContainer& container, std::function<void(QString name, qint64 id)> onUnblock,
                      QWidget* parent = nullptr);
    ~MirtBlockedBanner() override;

    void setPeer(qint64 peerId, QString peerName);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    std::unique_ptr<WatchScope> _scope;
    std::function<void(QString, qint64)> _onUnblock;
    QPushButton* _button = nullptr;
    qint64 _peerId = 0;
    QString _peerName;
};
