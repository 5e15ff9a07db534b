#pragma once

#include "foundation/records/enum_table.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QUrl>

#include <optional>

struct MirtMessageView;

// Bug reports posted as task-card messages into a bug-report room: the card summary, the detail
// answer, the description splitter, the small Markdown reader and the only gate through which a
// report's link or image is opened or loaded.

// The colour tone of a report's status badge.
enum class MirtBugStatusTone { success, error, warning, info, neutral };
inline constexpr MirtEnumEntry<MirtBugStatusTone> kMirtBugStatusTones[] = {
    {MirtBugStatusTone::success, u"success"}, {MirtBugStatusTone::error, u"error"},
    {MirtBugStatusTone::warning, u"warning"}, {MirtBugStatusTone::info, u"info"},
    {MirtBugStatusTone::neutral, u"neutral"},
};
constexpr MirtEnumInfo<MirtBugStatusTone> mirtEnumInfo(MirtBugStatusTone) {
    return {u"MirtBugStatusTone", kMirtBugStatusTones};
}

// The summary of one report, read from its task-card message.
struct MirtBugReportCard {
    qint64 taskId = 0;
    qint64 boardId = 0;
    QString project;
    QString title;
    QString reporterName;
    std::optional<qint64> reporterId;
    std::optional<qint64> statusId;
    QString statusLabel;
    bool withdrawn = false;

    // The card of a task-card message that is not recalled, or none.
    static std::optional<MirtBugReportCard> of(const MirtMessageView& message);

    // The task on its board, and the reporter's own view of the report (on the web address).
    QUrl boardUri() const;
    QUrl myReportUri() const;

    bool operator==(const MirtBugReportCard&) const = default;
};

// The badge tone: neutral when withdrawn, else by status id.
MirtBugStatusTone mirtBugStatusTone(const MirtBugReportCard& card);

struct MirtBugReportAttachment {
    QString name;
    QString url;  // never empty
    std::optional<QString> mimeType;

    bool operator==(const MirtBugReportAttachment&) const = default;
};

struct MirtBugReportComment {
    QString authorName;
    QString content;  // Markdown of the comment form
    std::optional<QString> createdAt;

    bool operator==(const MirtBugReportComment&) const = default;
};

// The detail answer of one report. Reading never fails on an object: fields fall back.
struct MirtBugReportDetail {
    QString description;
    QString reporterName;
    std::optional<QString> createdAt;
    QString statusLabel;
    std::optional<QString> priorityLabel;
    std::optional<QString> dueDate;
    std::optional<QString> pageUrl;
    QList<QString> assignees;
    QList<MirtBugReportAttachment> attachments;
    QList<MirtBugReportComment> comments;
    qint64 commentTotal = 0;
    bool deviceInfoHidden = false;  // the service withheld the system information

    static MirtBugReportDetail fromJson(const QJsonObject& json);
    bool operator==(const MirtBugReportDetail&) const = default;
};

struct MirtBugScreenshot {
    QString label;  // never empty after splitting
    QString url;    // judged by mirtBugSafeUri where it is used

    bool operator==(const MirtBugScreenshot&) const = default;
};

struct MirtBugDescriptionParts {
    QString body;
    QString systemInfo;  // empty when there is none
    QList<MirtBugScreenshot> screenshots;

    bool operator==(const MirtBugDescriptionParts&) const = default;
};

// Cuts a description into its body, its block of system information and its screenshots.
MirtBugDescriptionParts mirtSplitBugReportDescription(QStringView description);

struct MirtBugImage {
    QString alt;  // never empty
    QUrl uri;     // safe and absolute

    bool operator==(const MirtBugImage&) const = default;
};

// A description part or comment as plain display text with its images taken out.
struct MirtBugRichText {
    QString text;
    QList<MirtBugImage> images;

    bool operator==(const MirtBugRichText&) const = default;
};

// Reads the Markdown subset of descriptions (comment false) or of comments (comment true).
MirtBugRichText mirtBugRichText(QStringView text, bool comment = false);

// The address a report's link or image may be opened or loaded from, or none: only http(s)
// addresses with a host, and paths on the service's web address. Addresses that start with "//",
// or hold a backslash or a control character, are refused.
std::optional<QUrl> mirtBugSafeUri(QStringView text);

struct MirtBugReportLink {
    QString label;
    QUrl uri;

    bool operator==(const MirtBugReportLink&) const = default;
};

// The card's link: the board for those who may open it, else the reporter's own report.
std::optional<MirtBugReportLink> mirtBugReportLink(const MirtBugReportCard& card, bool canOpenBoard,
                                                   std::optional<qint64> userId);
