#pragma once

#include "features/announce/models/mirt_announce.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class WatchScope;

// One announcement in a list: status chip, organisation and time, the text (six lines), the
// targets, who submitted and reviewed it, the reason, and the actions its list and status allow.
// The actions are disabled while any action on this announcement runs.
class AnnounceCard final : public QFrame {
    Q_OBJECT
public:
    AnnounceCard(ProviderContainer& container, MirtAnnounceView announcement, bool review,
                 QWidget* parent = nullptr);
    ~AnnounceCard() override;

    const MirtAnnounceView& announcement() const { return _announcement; }

    // The actions; each confirms first (reject asks for its reason) and runs through run().
    static QCoro::Task<void> approve(QPointer<AnnounceCard> self);
    static QCoro::Task<void> reject(QPointer<AnnounceCard> self);
    static QCoro::Task<void> cancel(QPointer<AnnounceCard> self);

private:
    using Action = std::function<QCoro::Task<MirtAnnounceView>(std::shared_ptr<class MirtAnnounceApi>)>;
    static QCoro::Task<void> run(QPointer<AnnounceCard> self, QString title, Action action, QString success);
    void renderBusy();

    ProviderContainerHandle _container;
    MirtAnnounceView _announcement;
    bool _review;
    QList<QPushButton*> _actions;
    std::unique_ptr<WatchScope> _scope;
};

// The reason of a rejection: the trimmed text (maybe empty), or nothing when cancelled.
QCoro::Task<std::optional<QString>> askMirtAnnounceRejectReason(QWidget* context);
