#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Everything the program can end with on a failure: one line on standard
// error that starts with the program's name, then exit status 1, with no abort,
// no core and no flood of the toolkit's messages around it.

// Catches the toolkit's messages and the C++ runtime's last resort, so that
// start-up failures of the toolkit (no display, a display that refuses us, too
// little memory) become that one line. The toolkit's start-up messages are
// held back until the window is built, and passed on then.
void InstallFailureReport();
void EndStartupReport();

// Prints "kav-rezidavez: Message" and ends the process at once: after a
// failure no destructor can be trusted to finish, and nothing is left to save.
[[noreturn]] void ReportFailure(const QString &Message);

// The display connection, checked on every event pump: the toolkit's own
// reaction to a lost display differs from version to version (it may end the
// process, or only ask an event loop that never runs again to quit).
void CheckDisplayConnection();

// The failures the window itself meets, worded here with the rest.
[[noreturn]] void ReportTooFewColours(int Depth, int Minimum);
[[noreturn]] void ReportUnpaintableWindow();
[[noreturn]] void ReportMissingPicture();

// The display the toolkit was told to use, named as the user would name it.
QString DisplayName(const QString &Platform);

// Why a toolkit message means the program cannot go on, or an empty string
// when it does not. Judged by the toolkit's category and by the parts of its
// messages that are never translated: its own English words and the numbers
// of the C library's errors, never the C library's wording, which follows the
// user's language.
QString FailureInMessage(QByteArrayView Category, const QString &Message);

// Why the toolkit could not start, in one line, from its fatal message and the
// messages it gave before it.
QString DescribeToolkitFailure(const QString &Fatal, const QStringList &Before);
