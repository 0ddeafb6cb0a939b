#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

// How Qt's messages become the program's one line (see
// failure_report.h), and the lines that the program's own checks share with
// them.

// Lines that a message of Qt and one of the window's own checks both end
// with; %1 takes the display's name.
inline constexpr QLatin1StringView LostXDisplay("lost the connection to the X display %1");
inline constexpr QLatin1StringView LostWaylandDisplay("lost the connection to the Wayland display %1");
inline constexpr QLatin1StringView
    UnpaintableWindow("cannot paint the window: the toolkit has nothing to paint it into");

// Qt's plugin loader (QLibrary, around dlopen) and the rest of Qt say nothing
// of a limit on the address space when they run out of it: " (the address
// space is limited to N KiB, perhaps too little)" where there is one, else an
// empty string.
QString AddressSpaceNote();

// The display that Qt's platform plugin Platform ("xcb", or a name that starts
// with "wayland") was told to use, named as the user would name it.
QString DisplayName(const QString &Platform);

// Why a message of Qt means the program cannot go on, or an empty string
// when it does not. Judged by the message's logging category (such as
// "qt.qpa", the platform plugins') and by the parts of Qt's messages that are
// never translated: Qt's own English words and the numbers of the C library's
// errors, never the C library's wording, which follows the user's language.
QString FailureInMessage(QByteArrayView Category, const QString &Message);

// Why the QApplication could not start, in one line, from Qt's fatal message
// (qFatal) and the messages Qt gave before it.
QString DescribeToolkitFailure(const QString &Fatal, const QStringList &Before);
