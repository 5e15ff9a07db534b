#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

// The one file-system naming rule of the app: saved images of messages and the meeting's stored
// chat files and exports all go through it. It lives with the chat rules (not the meeting area)
// so that the chat model library does not pull in the meeting logic.
//
// Characters unsafe in file names (\ / : * ? " < > |) become "_"; trailing dots and spaces go; a
// name over 100 UTF-16 code units is cut to 100, keeping an extension of at most 16 units (from
// the last "." after the first character) and never splitting a surrogate pair; an empty result
// becomes "file"; a reserved device name (con, prn, aux, nul, com1-9, lpt1-9, with or without an
// extension, any case) gets a leading "_". The result never names a path outside its folder.
QString mirtMeetSafeFsName(QStringView name);
