#pragma once

#include "features/chat/models/mirt_sticker.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class MirtPullToRefresh;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class WatchScope;
class MirtSpinner;

// What the tabs ask of their screen: a failure notice titled by the action, and a plain notice;
// both shown only while the screen is.
struct StickerManageToasts {
    std::function<void(const QString& title, std::exception_ptr error)> fail;
    std::function<void(const QString& text)> show;
};

// "我的貼圖": the user's packs in their order, dragged by their handles, removed, refreshed.
class StickerMineTab final : public QWidget {
    Q_OBJECT
public:
    StickerMineTab(ProviderContainer& container, StickerManageToasts toasts, QWidget* parent = nullptr);
    ~StickerMineTab() override;

    // Moves the row at from to the final position to, as a drop does.
    void dropRow(int from, int to);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void clear();
    void startDrag(QWidget* handle, QPointF global);
    void dragTo(QPointF global);
    void endDrag(QPointF global);
    int rowAt(QPointF global) const;
    static QCoro::Task<void> refresh(QPointer<StickerMineTab> self);
    static QCoro::Task<void> remove(QPointer<StickerMineTab> self, QString packId);
    static QCoro::Task<void> reorder(QPointer<StickerMineTab> self, int from, int to);

    ProviderContainerHandle _container;
    StickerManageToasts _toasts;
    std::unique_ptr<WatchScope> _scope;
    QVBoxLayout* _column = nullptr;
    QWidget* _content = nullptr;
    QString _shownFor;
    QList<QWidget*> _rows;
    QList<QString> _rowIds;
    struct Drag {
        int from = -1;
        QWidget* row = nullptr;
        qreal grabY = 0;
    } _drag;
};

// The import card: a store link typed or pasted, read as it changes, imported on "匯入".
class StickerLineImportCard final : public QWidget {
    Q_OBJECT
public:
    StickerLineImportCard(ProviderContainer& container, StickerManageToasts toasts, QWidget* parent = nullptr);

    bool importing() const { return _importing; }
    void startImport();

private:
    void onText();
    void restyle();
    static QCoro::Task<void> runImport(QPointer<StickerLineImportCard> self, QString text);

    ProviderContainerHandle _container;
    StickerManageToasts _toasts;
    QLineEdit* _field = nullptr;
    QLabel* _hint = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _button = nullptr;
    MirtSpinner* _spinner = nullptr;
    bool _importing = false;
};

// "共用庫": the import card for those who may import, then every pack of the library with add,
// delete and preview.
class StickerLibraryTab final : public QWidget {
    Q_OBJECT
public:
    StickerLibraryTab(ProviderContainer& container, StickerManageToasts toasts, QWidget* parent = nullptr);
    ~StickerLibraryTab() override;

private:
    void render();
    static QCoro::Task<void> reload(QPointer<StickerLibraryTab> self);
    static QCoro::Task<void> add(QPointer<StickerLibraryTab> self, MirtStickerPackView pack);
    static QCoro::Task<void> deletePack(QPointer<StickerLibraryTab> self, MirtStickerPackView pack);

    ProviderContainerHandle _container;
    StickerManageToasts _toasts;
    std::unique_ptr<WatchScope> _scope;
    StickerLineImportCard* _importCard = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QWidget* _list = nullptr;
    QString _shownFor;
};

// Opens a pack's preview over the tab: my own copy when I have it.
void stickerManagePreview(QWidget* context, ProviderContainer& container, const MirtStickerPackView& pack);
