#pragma once

#include <QtCore/QByteArray>

// A 320×240 PNG for seeded picture messages: a diagonal wash from the hue, with a pattern picked
// by the number so that neighbouring pictures of one hue still look apart. Made with Qt Core
// alone, since the server links no GUI module.
QByteArray devSeedPicture(int hue, int number);
