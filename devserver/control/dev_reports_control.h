#pragma once

class DevRouter;
class DevStore;

// The message reports users sent, oldest first, for tests to read back what arrived.
//
// GET /_dev/reports (behind the control interface's guard): a list of {userId, messageId,
// reason, note} with note null when none was sent.
void devRegisterReportsControl(DevRouter& controlRouter, DevStore& store);
