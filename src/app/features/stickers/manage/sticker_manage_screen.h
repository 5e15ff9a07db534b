#pragma once

#include "foundation/state/provider_container.h"

#include <QtWidgets/QWidget>

#include <exception>
#include <memory>

class QAbstractButton;
class QStackedWidget;
class WatchScope;

// "/stickers": my packs ("我的貼圖", ordered by dragging, at most 50) and the shared library
// ("共用庫", with the store import for those who may import). Only a notice while stickers are
// hidden for the user.
class StickerManageScreen final : public QWidget {
    Q_OBJECT
public:
    explicit StickerManageScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~StickerManageScreen() override;

    void showTab(int index);

private:
    void render();
    void toast(const QString& text);
    void fail(const QString& title, std::exception_ptr error);

    ProviderContainerHandle _container;
    std::unique_ptr<WatchScope> _scope;
    QWidget* _body = nullptr;
    QStackedWidget* _stack = nullptr;
    QList<QAbstractButton*> _tabButtons;
    int _shownHidden = -1;
};
