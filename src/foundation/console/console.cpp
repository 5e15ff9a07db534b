/*
 * A printed line goes to the replaceable process-wide console or, while none is set, to stderr as
 * UTF-8, flushed at once so it survives a later crash.
 */
#include "foundation/console/console.h"

#include <cstdio>

namespace {
MirtConsole& consoleRef() {
    static MirtConsole console;
    return console;
}
}  // namespace

MirtConsole mirtSetConsole(MirtConsole console) {
    return std::exchange(consoleRef(), std::move(console));
}

void mirtPrint(const QString& line) {
    if (auto& console = consoleRef()) {
        console(line);
        return;
    }
    const auto bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
