#pragma once

#include <QString>

// Everything the program can end with on a failure: one line on standard
// error that starts with the program's name, then exit status 1, with no abort,
// no core and no flood of Qt's messages (qWarning, qFatal and the rest)
// around it.

// Catches Qt's messages (qInstallMessageHandler) and the C++ runtime's last
// resort (std::set_terminate), so that failures of the QApplication's start
// (no display, a display that refuses us, too little memory) become that one
// line. Qt's start-up messages are held back until the window is built
// (EndStartupReport), and passed on then.
// Opens /dev/null on each of standard input, output and error that is
// closed, before anything else opens a file: otherwise the display connection
// would take descriptor 2, and every line written to standard error would
// land in the display protocol and break it.
void KeepStandardStreamsOpen();

// Also ignores SIGPIPE: a line written where nobody reads (a launcher's
// log that has ended) must not kill the program before it ends with status 1.
void InstallFailureReport();
void EndStartupReport();

// Prints "kav-rezidavez: Message" and ends the process at once: after a
// failure no destructor can be trusted to finish, and nothing is left to save.
[[noreturn]] void ReportFailure(const QString &Message);
