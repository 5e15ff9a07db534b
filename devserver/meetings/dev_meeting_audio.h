#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The recordings' audio: two seconds of tone, "ogg" (Opus) or "mp3", made at build time.
QByteArray devMeetAudioFixture(const QString& ext);
