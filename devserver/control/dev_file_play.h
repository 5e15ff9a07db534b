#pragma once

class DevRouter;
class DevStore;

// A video's separate play address, as a server that converts uploads gives one: while the
// conversion runs the address answers 404; once ready it serves the video.
//
// PUT /_dev/files/{fileId}/play {"ready": bool} (behind the control interface's guard); 404 for
// an unknown file, 400 for a file that is not a video.
void devRegisterFilePlay(DevRouter& controlRouter, DevStore& store);
