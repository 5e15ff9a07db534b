#pragma once

class MirtDbConnection;

// The schema version this program writes and reads.
inline constexpr int kMirtDbSchemaVersion = 9;

// Runs on the worker thread when the file opens: creates a new file's tables and indexes,
// upgrades a file of versions 1 to 8, and stores the version. A file of a newer version is
// never run on: it is reported and replaced by a new, empty one. Creation and upgrade are one
// transaction each, so a failure leaves the file as it was.
void mirtDbSetUpSchema(MirtDbConnection& connection);
