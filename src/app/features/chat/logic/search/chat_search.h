#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

// Rules of message search: the query, joining pages and highlighting matches in a result.

inline constexpr qsizetype kMirtSearchQueryMax = 50;  // code points

// The trimmed text when it is not empty and at most 50 code points long; else none.
std::optional<QString> normalizeMirtSearchQuery(QStringView text);

// The shown list, then the new page's messages whose id is neither shown nor earlier in the page.
QList<MirtMessageView> appendMirtSearchPage(const QList<MirtMessageView>& shown,
                                            const QList<MirtMessageView>& page);

// One piece of a result text; the matches of the query are highlighted.
struct ChatHighlightSeg {
    QString text;
    bool highlighted = false;

    bool operator==(const ChatHighlightSeg&) const = default;
};

// Case-insensitive, non-overlapping matches from the left; the pieces joined give the text back.
QList<ChatHighlightSeg> splitChatHighlight(QStringView text, QStringView query);

// Search cannot run now (the search function gave no answer, e.g. nobody is signed in).
class MirtSearchUnavailable : public MirtError {
public:
    MirtSearchUnavailable() : MirtError(QStringLiteral("目前無法搜尋訊息")) {}
};
