#pragma once

class DevRouter;
class DevStore;

// Removing an uploaded file's bytes while its record stays, as a server does once a file's
// retention ends: its signed addresses then answer 410.
//
// DELETE /_dev/files/{fileId} (behind the control interface's guard); 404 for an unknown file.
void devRegisterFileRemoval(DevRouter& controlRouter, DevStore& store);
