#pragma once

#include "core/media/mirt_media_module.h"

// A file played by a GStreamer playbin into a silent sink that keeps real time: positions,
// duration, the end and seeks behave as on a sound card, nothing is heard. For test machines
// (VELKIN_MEDIA_TEST_SOURCES=1). GStreamer must be initialised; null when playbin is missing.
MirtMediaPlayback* gstCreateSilentPlayback();
