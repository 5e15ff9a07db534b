#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>

// Owners that want the display kept awake; the platform switch is on exactly while there is at
// least one. Owners are a set, not a count.
class MirtWakeLockSet {
public:
    using Apply = std::function<QCoro::Task<void>(bool on)>;

    explicit MirtWakeLockSet(Apply apply) : _apply(std::move(apply)) {}

    // Adds (on) or removes the owner; switches the platform, and waits for it, only when the
    // set turned empty or non-empty. A failed switch fails the call; the set keeps its change.
    QCoro::Task<void> set(QString owner, bool on);

    bool isHeld() const { return !_owners.isEmpty(); }
    void setApply(Apply apply) { _apply = std::move(apply); }

private:
    Apply _apply;
    QSet<QString> _owners;
};

// The process-wide set, over the platform's keep-awake service. Calls use the owner "call"
// and meetings the owner "meeting".
class MirtWakeLocks {
public:
    MirtWakeLocks() = delete;

    static QCoro::Task<void> set(QString owner, bool on);
    // Replaces the platform switch as a whole (an empty function restores the platform's).
    static void setApply(MirtWakeLockSet::Apply apply);
};
