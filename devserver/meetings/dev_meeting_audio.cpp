/*
 * Loads the bundled recording from the Qt resources; anything but "mp3" gets the ogg file.
 */
#include "devserver/meetings/dev_meeting_audio.h"

#include <QtCore/QFile>

using namespace Qt::StringLiterals;

QByteArray devMeetAudioFixture(const QString& ext) {
    QFile file(u":/devserver/audio/recording."_s + (ext == u"mp3"_s ? u"mp3"_s : u"ogg"_s));
    // A resource that cannot be opened gives an empty array, not an error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}
