#pragma once

// Cameras and audio outputs from GStreamer's device monitor. Listing may probe the sound server
// and the video devices, so it runs on the worker thread; ids are the devices' own names for
// themselves (a node path, a sink name), stable while the device stays plugged in.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

typedef struct _GstElement GstElement;

struct GstDeviceEntry {
    QString id;
    QString label;
};

// Worker thread (they block while the monitor probes).
QList<GstDeviceEntry> gstListCameras();
QList<GstDeviceEntry> gstListAudioOutputs();
// A sink element for the output with this id; null when it is gone.
GstElement* gstCreateOutputElement(const QString& id);
// Worker thread: feeds the camera chain from the device with this id, or back from the black
// test source (given) when the id is empty; the device is opened only while it is in use.
void gstSwapCameraSource(GstElement* blackSource, const QString& deviceId);
// Worker thread: feeds the chain behind the caps filter named capsName from source (taken;
// converted, scaled and paced to those caps), or from the black test source when source is null.
// False when source would not start: the chain is then fed from black again.
bool gstSwapVideoSource(GstElement* blackSource, const char* capsName, GstElement* source);
// Worker thread: a JPEG picture of the whole X display, fitted in width × height; empty when
// the display cannot be grabbed.
QByteArray gstScreenThumbnail(const QString& display, int width, int height);
