#pragma once

#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/providers.h"

#include <QtCore/QStringList>

namespace state_test {

// A source of changes for the graph: its state is whatever the test sets.
template <class S>
class Settable final : public StateNotifier<S> {
public:
    explicit Settable(S initial) : StateNotifier<S>(std::move(initial)) {}
    void set(S value) { this->setState(std::move(value)); }
};

template <class S>
using SourceProvider = NotifierProvider<Settable<S>>;

template <class S>
typename SourceProvider<S>::Create startingAt(S initial) {
    return [initial](Ref) { return std::make_shared<Settable<S>>(initial); };
}

// Every observer call as "event name", failures as "name:message" (name may be empty).
class RecordingObserver final : public ProviderObserver {
public:
    QStringList events;
    QStringList failures;

    void didAddProvider(const ProviderBase& p, ProviderContainer&) override {
        events << QStringLiteral("add ") + p.debugName();
    }
    void didUpdateProvider(const ProviderBase& p, ProviderContainer&) override {
        events << QStringLiteral("update ") + p.debugName();
    }
    void didDisposeProvider(const ProviderBase& p, ProviderContainer&) override {
        events << QStringLiteral("dispose ") + p.debugName();
    }
    void providerDidFail(const ProviderBase& p, std::exception_ptr e, ProviderContainer&) override {
        failures << p.name() + u':' + mirtDescribeError(e);
    }
};

// Collects what reaches the process-wide error sink during a test.
class SinkCapture {
public:
    QStringList seen;
    SinkCapture() {
        _previous = mirtSetErrorSink([this](std::exception_ptr e, const QString& label) {
            seen << label + u':' + mirtDescribeError(e);
        });
    }
    ~SinkCapture() { mirtSetErrorSink(_previous); }

private:
    MirtErrorSink _previous;
};

}  // namespace state_test
