#pragma once

#include <memory>

// A pointer that turns null when its target ends (its disposal or destruction): what code keeps
// when it may run after the target has gone — a coroutine after a wait, a late callback, a
// widget that outlives the clock or container it was given. Check it after every wait; never
// store the raw pointer it gives. QObjects use QPointer for the same job.
template <class T>
class MirtHandle {
public:
    MirtHandle() = default;

    T* get() const {
        const auto slot = _slot.lock();
        return slot ? *slot : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }

private:
    template <class>
    friend class MirtHandleSlot;
    explicit MirtHandle(std::weak_ptr<T*> slot) : _slot(std::move(slot)) {}

    std::weak_ptr<T*> _slot;
};

// Held by the target, which hands out handles and ends them all at once.
template <class T>
class MirtHandleSlot {
public:
    explicit MirtHandleSlot(T* target) : _slot(std::make_shared<T*>(target)) {}
    ~MirtHandleSlot() { end(); }
    MirtHandleSlot(const MirtHandleSlot&) = delete;
    MirtHandleSlot& operator=(const MirtHandleSlot&) = delete;

    MirtHandle<T> handle() const { return MirtHandle<T>(_slot); }
    // Every handle turns null now (for a target that is disposed before it is destroyed).
    void end() { *_slot = nullptr; }
    bool ended() const { return *_slot == nullptr; }

private:
    std::shared_ptr<T*> _slot;
};
