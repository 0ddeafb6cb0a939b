#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

// How the toolkit's messages become the program's one line (see
// failure_report.h), and the lines that the program's own checks share with
// them.

// Lines that a toolkit message and one of the window's own checks both end
// with; %1 takes the display's name.
inline constexpr QLatin1StringView LostXDisplay("lost the connection to the X display %1");
inline constexpr QLatin1StringView LostWaylandDisplay("lost the connection to the Wayland display %1");
inline constexpr QLatin1StringView
    UnpaintableWindow("cannot paint the window: the toolkit has nothing to paint it into");

// The plugin loader and the toolkit say nothing of a limit on the address
// space when they run out of it: " (the address space is limited to N KiB,
// perhaps too little)" where there is one, else an empty string.
QString AddressSpaceNote();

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
