#pragma once

#include "devserver/chat/dev_chat.h"

#include <QtCore/QJsonObject>

class DevRouter;
class DevViews;
struct DevSeedProjectItem;

// What the chat service reaches of the project-management system beyond its boards: preview
// cards of the seeded project items (looked up by id or typed number, and searched) and the
// detail of the bug reports posted into rooms. A server seeded without items answers card
// requests as unavailable, as when the system cannot be reached.
class DevProjectItems {
public:
    DevProjectItems(DevStore& store, DevViews& views);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

private:
    DevResponse cards(const DevCaller& caller, const DevRequest& request);
    DevResponse search(const DevCaller& caller, const DevRequest& request);
    DevResponse bugReportDetail(const DevCaller& caller, const DevRequest& request);

    bool anyItems();

    DevStore& _store;
    DevViews& _views;
};

// The two tables of the seeded project data; safe to call again.
void devEnsureProjectTables(DevStore& store);
void devPutProjectItem(DevStore& store, const DevSeedProjectItem& item);
void devPutBugReportDetail(DevStore& store, qint64 messageId, const QJsonObject& detail);
