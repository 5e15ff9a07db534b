/*
 * Turns a bug report's JSON into typed values and its Markdown into display text, images and
 * links. A card is read from a chat message and then yields a badge tone and a link, while the
 * detail answer is read field by field with fallbacks. The splitter cuts a description into parts
 * and leaves screenshot addresses as raw text; the rich-text reader passes image targets through
 * mirtBugSafeUri before it lists them. Both bring line ends to "\n" first, because the patterns
 * look for that character. Each pattern is built on first use and then kept.
 */
#include "features/chat/models/mirt_bug_report.h"

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_service_config.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A JSON number without a fractional part.
std::optional<qint64> jsonInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // 12.0 gives 12, while 12.5 gives none. The bound lies just under the qint64 limit of about
    // 9.22e18, beyond which the cast would be undefined.
    if (!std::isfinite(d) || std::trunc(d) != d || std::abs(d) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(d);
}

// Zero and negative numbers count as missing, so a required id of 0 drops the whole card.
std::optional<qint64> positiveInteger(const QJsonValue& value) {
    const auto n = jsonInteger(value);
    if (!n || *n <= 0) return std::nullopt;
    return n;
}

QString textOrEmpty(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

std::optional<QString> nonEmptyText(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

QString trimmed(QStringView text) { return mirtTrimmed(text).toString(); }

QString unixLineEnds(QStringView text) {
    QString out = text.toString();
    // The pairs must go first; otherwise "\r\n" would turn into two line breaks.
    out.replace(u"\r\n"_s, u"\n"_s);
    out.replace(u'\r', u'\n');
    return out;
}

// Replaces every match by what fn makes of it (matches are taken on the input, left to right).
QString replaceEach(const QString& text, const QRegularExpression& re,
                    const std::function<QString(const QRegularExpressionMatch&)>& fn) {
    QString out;
    qsizetype pos = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // pos is the end of the previous match, so this copies the untouched text between the two
        // matches before the replacement is added.
        out.append(QStringView(text).sliced(pos, m.capturedStart() - pos));
        out.append(fn(m));
        pos = m.capturedEnd();
    }
    // The rest after the last match, or the whole text when nothing matched.
    out.append(QStringView(text).sliced(pos));
    return out;
}

// The description's fixed shape. ECMAScript's "$" outside multi-line mode is the very end of the
// text, written "\z" here (PCRE's "$" would also match before a final line break).
const QString kSystemLabels = u"(?:瀏覽器|裝置|螢幕|視窗|語言|錯誤訊息|方法|URL|狀態碼|參數|時間)："_s;
// One or more lines of the form "- ![label](url)". The outer group holds the whole list and is
// group 1 wherever the heading comes before it, so a capturing group added to the heading would
// shift the number the callers read.
const QString kShotList =
    uR"(((?:[ \t]*-[ \t]*!\[[^\]\n]*\]\([^\n]*\)[ \t]*(?:\n|\z))+))"_s;
const QString kShotHeading = uR"((?:^|\n)[ \t]*\*\*附件截圖：\*\*[ \t]*\n)"_s;

const QRegularExpression& screenshotBlock() {
    static const auto re = mirtEcmaRegex(kShotHeading + kShotList);
    return re;
}
// Matches only a screenshot block that has nothing but white space after it.
const QRegularExpression& screenshotTail() {
    static const auto re = mirtEcmaRegex(kShotHeading + kShotList + uR"(\s*\z)"_s);
    return re;
}
// The address runs to the last ")" that ends the line, so "![a](x_(1).png)" gives "x_(1).png".
const QRegularExpression& screenshotLine() {
    // Multi-line "$": before any line terminator or at the end.
    static const auto re = mirtEcmaRegex(
        uR"(!\[([^\]\n]*)\]\(([^\n]*)\)[ \t]*(?=[\n\r\x{2028}\x{2029}]|\z))"_s);
    return re;
}
const QRegularExpression& separator() {
    static const auto re = mirtEcmaRegex(uR"((?:^|\n)[ \t]*-{3,}[ \t]*(?:\n|\z))"_s);
    return re;
}
// Looks only at the start of the text, so the text has to be trimmed first; systemLine finds a
// label at the start of any line.
const QRegularExpression& systemLabel() {
    static const auto re = mirtEcmaRegex(uR"(^\*\*)"_s + kSystemLabels + uR"(\*\*)"_s);
    return re;
}
const QRegularExpression& systemLine() {
    static const auto re = mirtEcmaRegex(uR"((?:^|\n)[ \t]*\*\*)"_s + kSystemLabels + uR"(\*\*)"_s);
    return re;
}

void collectScreenshots(const QString& list, QList<MirtBugScreenshot>& out) {
    auto it = screenshotLine().globalMatch(list);
    while (it.hasNext()) {
        const auto m = it.next();
        // An image with empty parentheses has nothing to show and is left out.
        if (m.captured(2).isEmpty()) continue;
        out.append({m.captured(1), m.captured(2)});
    }
}

// The reader's patterns. ECMAScript's "." stops at every line terminator.
const QRegularExpression& commentImage() {
    static const auto re = mirtEcmaRegex(uR"(!\[([^\]]*)\]\(([^)]+)\))"_s);
    return re;
}
// The target is group 2 when in angle brackets, where it may hold spaces, or group 3 when bare,
// where it may hold one level of parentheses. A quoted title is matched but not kept:
// ![a](x(1).png "t") gives the label "a" and the target "x(1).png".
const QRegularExpression& descriptionImage() {
    static const auto re = mirtEcmaRegex(
        uR"(!\[([^\]\n]*)\]\([ \t]*(?:<([^<>\n]*)>|((?:[^\s()]|\([^\s()]*\))*))(?:[ \t]+"[^"\n]*")?[ \t]*\))"_s);
    return re;
}
// Takes what descriptionImage cannot read, such as "![a](b c)", whose bare target holds a space.
const QRegularExpression& imageFallback() {
    static const auto re = mirtEcmaRegex(uR"(!\[([^\]\n]*)\]\([^\n)]*\))"_s);
    return re;
}
// The lazy match keeps "**a** b **c**" as two bold runs instead of one from the first mark to the
// last.
const QRegularExpression& bold() {
    static const auto re = mirtEcmaRegex(uR"(\*\*([^\n\r\x{2028}\x{2029}]+?)\*\*)"_s);
    return re;
}
const QRegularExpression& mention() {
    static const auto re = mirtEcmaRegex(uR"(@\[([0-9]+):([^\]]+)\])"_s);
    return re;
}
const QRegularExpression& leadingBlankLines() {
    static const auto re = mirtEcmaRegex(uR"(^(?:[ \t]*\n)+)"_s);
    return re;
}
// Also matches an empty line, since both the marker and the blanks are optional.
const QRegularExpression& listMarkerOnly() {
    static const auto re = mirtEcmaRegex(uR"(^[ \t]*(?:[-*+]|[0-9]+[.)])?[ \t]*\z)"_s);
    return re;
}
// Takes neighbouring marks as one run together with the blanks around them; group 1 holds the
// blanks before the first mark.
const QRegularExpression& cutRun() {
    static const auto re = mirtEcmaRegex(uR"(([ \t]*)(?:\x{0000}[ \t]*)+)"_s);
    return re;
}

constexpr QChar kCut = QChar(u'\0');  // where an accepted image was taken out

QString imagePlaceholder(const QString& label) {
    return label.isEmpty() ? u"[圖片]"_s : u"[圖片："_s + label + u']';
}

bool isBlank(QStringView line) { return mirtTrimmed(line).isEmpty(); }

// Removes the cut marks, with the lines and blank lines that only held images.
QString dropCuts(const QString& text) {
    // Text without images keeps its blank lines exactly as written.
    if (!text.contains(kCut)) return text;
    QStringList out;
    bool dropNextBlank = false;
    for (const QString& line : text.split(u'\n')) {
        // With an image alone between two blank lines, as in "a", "", image, "", "b", the image
        // line and the blank line after it go, which leaves "a", "", "b". If "a" came directly
        // before the image, a following blank line would stay as the only gap.
        if (dropNextBlank && isBlank(line)) {
            dropNextBlank = false;
            continue;
        }
        if (!line.contains(kCut)) {
            out.append(line);
            dropNextBlank = false;
            continue;
        }
        QString bare = line;
        bare.remove(kCut);
        if (!listMarkerOnly().match(bare).hasMatch()) {
            out.append(replaceEach(line, cutRun(), [&line](const QRegularExpressionMatch& m) {
                // At the start of a line the indentation stays, and at its end the run vanishes
                // with its blanks. In between, a run with blanks shrinks to one space, so "a",
                // image, "b" reads "a b" if they were spaced and "ab" if not.
                if (isBlank(QStringView(line).first(m.capturedStart()))) return m.captured(1);
                if (m.capturedEnd() == line.size()) return QString();
                const QStringView run = m.capturedView(0);
                return run.contains(u' ') || run.contains(u'\t') ? u" "_s : QString();
            }));
            dropNextBlank = false;
            continue;
        }
        // A line that only held images (and perhaps a list marker) goes, and with it one blank
        // line, so that no double gap is left behind.
        dropNextBlank = out.isEmpty() || isBlank(out.last());
    }
    return out.join(u'\n');
}

}  // namespace

std::optional<MirtBugReportCard> MirtBugReportCard::of(const MirtMessageView& message) {
    if (message.kind != MirtMessageKind::taskCard || message.isRecalled() || !message.meta) {
        return std::nullopt;
    }
    const QJsonValue report = message.meta->value(u"bugReport"_s);
    if (!report.isObject()) return std::nullopt;
    const QJsonObject o = report.toObject();
    const auto taskId = positiveInteger(o.value(u"taskId"_s));
    const auto boardId = positiveInteger(o.value(u"boardId"_s));
    const auto parentTaskId = positiveInteger(o.value(u"parentTaskId"_s));
    const QJsonValue title = o.value(u"title"_s);
    const QJsonValue statusLabel = o.value(u"statusLabel"_s);
    // The three ids and the two texts are required, but an empty title or status label still makes
    // a card. The other fields fall back to empty, none or false.
    if (!taskId || !boardId || !parentTaskId || !title.isString() || !statusLabel.isString()) {
        return std::nullopt;
    }
    MirtBugReportCard card;
    card.taskId = *taskId;
    card.boardId = *boardId;
    card.project = textOrEmpty(o.value(u"project"_s));
    card.title = title.toString();
    card.reporterName = textOrEmpty(o.value(u"reporterName"_s));
    card.reporterId = positiveInteger(o.value(u"reporterId"_s));
    card.statusId = positiveInteger(o.value(u"statusId"_s));
    card.statusLabel = statusLabel.toString();
    // Only a JSON true counts; 1, "true" or a missing key reads as false.
    card.withdrawn = o.value(u"withdrawn"_s) == QJsonValue(true);
    return card;
}

QUrl MirtBugReportCard::boardUri() const {
    // The leading slash replaces any path of the web address: board 5 and task 12 give
    // "/projects/5?task=12" on its host.
    return mirtServiceAddresses().webAddress.resolved(QUrl(
        u"/projects/"_s + QString::number(boardId) + u"?task="_s + QString::number(taskId)));
}

QUrl MirtBugReportCard::myReportUri() const {
    return mirtServiceAddresses().webAddress.resolved(
        QUrl(u"/projects/my-reports?report="_s + QString::number(taskId)));
}

MirtBugStatusTone mirtBugStatusTone(const MirtBugReportCard& card) {
    if (card.withdrawn || !card.statusId) return MirtBugStatusTone::neutral;
    // An id without a case of its own falls through to neutral, so an unknown status still gets a
    // badge tone.
    switch (*card.statusId) {
        case 2:
        case 9:
            return MirtBugStatusTone::warning;
        case 3:
            return MirtBugStatusTone::success;
        case 6:
        case 10:
            return MirtBugStatusTone::info;
        case 7:
            return MirtBugStatusTone::error;
        default:
            return MirtBugStatusTone::neutral;
    }
}

MirtBugReportDetail MirtBugReportDetail::fromJson(const QJsonObject& json) {
    MirtBugReportDetail d;
    d.description = textOrEmpty(json.value(u"description"_s));
    d.reporterName = textOrEmpty(json.value(u"reporterName"_s));
    d.createdAt = nonEmptyText(json.value(u"createdAt"_s));
    d.statusLabel = textOrEmpty(json.value(u"statusLabel"_s));
    d.priorityLabel = nonEmptyText(json.value(u"priorityLabel"_s));
    d.dueDate = nonEmptyText(json.value(u"dueDate"_s));
    d.pageUrl = nonEmptyText(json.value(u"pageUrl"_s));
    // toArray() gives an empty list for a missing or mistyped value, and toObject() an empty
    // object, so bad entries are skipped without an error.
    for (const auto& entry : json.value(u"assignees"_s).toArray()) {
        if (auto name = nonEmptyText(entry.toObject().value(u"name"_s))) d.assignees.append(*name);
    }
    for (const auto& entry : json.value(u"attachments"_s).toArray()) {
        if (!entry.isObject()) continue;
        const QJsonObject a = entry.toObject();
        auto url = nonEmptyText(a.value(u"url"_s));
        // This keeps the rule that an attachment's url is never empty; a missing name is accepted.
        if (!url) continue;
        d.attachments.append({textOrEmpty(a.value(u"name"_s)), *std::move(url),
                              nonEmptyText(a.value(u"mimeType"_s))});
    }
    for (const auto& entry : json.value(u"comments"_s).toArray()) {
        if (!entry.isObject()) continue;
        const QJsonObject c = entry.toObject();
        d.comments.append({textOrEmpty(c.value(u"authorName"_s)), textOrEmpty(c.value(u"content"_s)),
                           nonEmptyText(c.value(u"createdAt"_s))});
    }
    // Has to follow the loop above: without a whole number in the answer, the comments just read
    // are counted. A number that is given is taken as it is, even if it differs from the list's
    // length.
    d.commentTotal = jsonInteger(json.value(u"commentTotal"_s)).value_or(d.comments.size());
    d.deviceInfoHidden = json.value(u"deviceInfoHidden"_s) == QJsonValue(true);
    return d;
}

MirtBugDescriptionParts mirtSplitBugReportDescription(QStringView description) {
    QString text = unixLineEnds(description);

    QList<MirtBugScreenshot> trailing;
    // The closing screenshot block comes off before the split, because everything after the start
    // of the system information is taken as part of it.
    if (const auto tail = screenshotTail().match(text); tail.hasMatch()) {
        collectScreenshots(tail.captured(1), trailing);
        text.truncate(tail.capturedStart());
    }
    text = trimmed(text);

    MirtBugDescriptionParts parts;
    bool split = false;
    auto separators = separator().globalMatch(text);
    // A line of hyphens splits the text only if a system label follows it directly. In "A", "---",
    // "B", "---", "**URL：**x" the first line of hyphens stays in the body and the second one
    // splits.
    while (separators.hasNext() && !split) {
        const auto m = separators.next();
        const QString rest = trimmed(QStringView(text).sliced(m.capturedEnd()));
        if (!systemLabel().match(rest).hasMatch()) continue;
        parts.body = text.first(m.capturedStart());
        parts.systemInfo = rest;
        split = true;
    }
    if (!split) {
        // Without such a separator, the first line that starts with a system label opens the
        // system information.
        if (const auto line = systemLine().match(text); line.hasMatch()) {
            parts.body = text.first(line.capturedStart());
            parts.systemInfo = trimmed(QStringView(text).sliced(line.capturedStart()));
        } else {
            parts.body = text;
        }
    }

    QList<MirtBugScreenshot> inBody;
    // The blank line left in a block's place keeps the paragraphs around it apart; the gaps this
    // widens are then cut back to one empty line.
    parts.body = replaceEach(parts.body, screenshotBlock(), [&](const QRegularExpressionMatch& m) {
        collectScreenshots(m.captured(1), inBody);
        return u"\n\n"_s;
    });
    static const QRegularExpression gaps(u"\n{3,}"_s);
    parts.body = trimmed(parts.body.replace(gaps, u"\n\n"_s));

    // Body screenshots come before the closing ones, and numbering runs over the joined list. If
    // only the third of three has no label, it becomes "截圖 3".
    parts.screenshots = inBody + trailing;
    for (qsizetype i = 0; i < parts.screenshots.size(); ++i) {
        if (parts.screenshots[i].label.isEmpty()) {
            parts.screenshots[i].label = u"截圖 "_s + QString::number(i + 1);
        }
    }
    return parts;
}

MirtBugRichText mirtBugRichText(QStringView input, bool comment) {
    MirtBugRichText out;
    QString text = unixLineEnds(input);
    // A null character in the input would pass for the mark of a removed image, so it has to go
    // before the first mark is set.
    text.remove(kCut);

    const auto image = [&out](const QString& rawLabel, const QString& rawTarget) {
        QString label = trimmed(rawLabel);
        const auto uri = mirtBugSafeUri(mirtTrimmed(rawTarget));
        if (!uri) return imagePlaceholder(label);
        // The number counts accepted images only, with or without a label of their own.
        if (label.isEmpty()) label = u"圖片 "_s + QString::number(out.images.size() + 1);
        out.images.append({label, *uri});
        return QString(kCut);
    };
    if (comment) {
        // Comments get only images and mentions read; their bold marks stay in the text.
        text = replaceEach(text, commentImage(), [&](const QRegularExpressionMatch& m) {
            return image(m.captured(1), m.captured(2));
        });
    } else {
        text = replaceEach(text, descriptionImage(), [&](const QRegularExpressionMatch& m) {
            // An unmatched group is none: the target is in angle brackets or written bare.
            return image(m.captured(1), m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3));
        });
        // Must run after the full pattern, since it would also match well-formed images and turn
        // them into placeholders.
        text = replaceEach(text, imageFallback(), [](const QRegularExpressionMatch& m) {
            return imagePlaceholder(trimmed(m.captured(1)));
        });
        text.replace(bold(), u"\\1"_s);
    }
    // "@[12:Name]" becomes "@Name".
    text.replace(mention(), u"@\\2"_s);
    // Runs before the leading blank lines are removed, because taking out an image at the top can
    // leave such lines behind.
    text = dropCuts(text);
    text.replace(leadingBlankLines(), QString());
    // Trailing white space goes; leading indentation of the first line stays.
    qsizetype end = text.size();
    while (end > 0 && mirtIsSpace(text[end - 1].unicode())) --end;
    text.truncate(end);
    out.text = text;
    return out;
}

std::optional<QUrl> mirtBugSafeUri(QStringView text) {
    // The "//" test must come before the branch for paths: "//host/x" also starts with a slash and
    // would resolve to that host instead of the web address.
    if (text.isEmpty() || text.contains(u'\\') || text.startsWith(u"//")) return std::nullopt;
    for (const QChar c : text) {
        // Every control character, not only those below U+0020: DEL and the C1 range too.
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return std::nullopt;
    }
    // "/a/b.png" takes its scheme and host from the web address.
    if (text.startsWith(u'/')) {
        const QUrl path(text.toString());
        if (!path.isValid()) return std::nullopt;
        return mirtServiceAddresses().webAddress.resolved(path);
    }
    if (!text.startsWith(u"http://", Qt::CaseInsensitive) &&
        !text.startsWith(u"https://", Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    const QUrl url(text.toString());
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<MirtBugReportLink> mirtBugReportLink(const MirtBugReportCard& card, bool canOpenBoard,
                                                   std::optional<qint64> userId) {
    if (card.withdrawn) return std::nullopt;
    if (canOpenBoard) return MirtBugReportLink{u"在看板開啟"_s, card.boardUri()};
    // Both ids must be present, because two empty optionals would compare equal and give the link
    // to a user who is not known to be the reporter.
    if (userId && card.reporterId && *userId == *card.reporterId) {
        return MirtBugReportLink{u"查看我的回報"_s, card.myReportUri()};
    }
    return std::nullopt;
}
