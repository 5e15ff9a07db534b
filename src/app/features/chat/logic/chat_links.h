#pragma once

#include "features/chat/models/mirt_zavo.h"

#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QUrl>

#include <optional>
#include <utility>

// The link splitter of message texts: web addresses first, project-item references in the text
// between them. The message view and the composer marks use the same splitter, so a reference is
// marked while typing exactly where it will be linked once sent.

// One piece of a split text: plain (no target), a web address (target only) or a project-item
// reference (target and reference).
struct LinkSegment {
    QString text;
    std::optional<QUrl> target;
    std::optional<std::pair<QString, MirtZavoRefType>> ref;  // (number as typed, type)

    bool isPlain() const { return !target.has_value(); }
    bool isReference() const { return ref.has_value(); }
    bool operator==(const LinkSegment&) const = default;
};

// Splits a run of a message text. `before` is the character just before the run in the message
// (none at its start); `zavoBase` the project system's web address; `refs` the message's stored
// references, which give a reference its item page. Joined, the pieces give the run back.
QList<LinkSegment> splitLinks(QStringView text, std::optional<QChar> before, QStringView zavoBase,
                              const QList<MirtZavoRef>& refs = {});
