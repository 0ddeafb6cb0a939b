#include "failure_report.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QStringEncoder>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <tuple>

#include <unistd.h>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

#if defined(KAV_WATCH_XCB) && QT_CONFIG(xcb)
#define KAV_CHECK_X11 1
#include <xcb/xcb.h>
#endif
// The toolkit hands out its Wayland connection from 6.5 on; before that it
// ends the process itself when the connection breaks.
#if defined(KAV_WATCH_WAYLAND) && QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#if QT_CONFIG(wayland)
#define KAV_CHECK_WAYLAND 1
#include <wayland-client-core.h>
#endif
#endif

namespace {

// The toolkit's own message handler: whatever is not a failure goes on to it.
QtMessageHandler ToolkitHandler = nullptr;
// Until the window is built the toolkit's messages wait here: if the start
// fails they would only bury the one line that says why.
bool HoldingBack = true;
QList<std::tuple<QtMsgType, QByteArray, QString>> HeldBack;

// The plugin loader says nothing when the address space runs out while it
// maps a plugin: a limit on it is the likely cause then.
QString AddressSpaceNote()
{
#if __has_include(<sys/resource.h>)
    rlimit Limit{};
    if (getrlimit(RLIMIT_AS, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
        return QStringLiteral(" (the address space is limited to %1 KiB, perhaps too little)")
            .arg(static_cast<qulonglong>(Limit.rlim_cur / 1024));
#endif
    return {};
}

// The toolkit writes a failed system call as "(errno: text)"; the number is
// the same in every language, the text is the C library's translation.
// Read by hand rather than with a regular expression, whose engine wants
// memory of its own, just when memory has run out.
bool NamesErrorNumber(const QString &Message, int Number)
{
    for (qsizetype Open = Message.indexOf(QLatin1Char('(')); Open >= 0;
         Open = Message.indexOf(QLatin1Char('('), Open + 1)) {
        qsizetype End = Open + 1;
        int Value = 0;
        while (End < Message.size() && Message[End].isDigit() && Value < 100000)
            Value = Value * 10 + Message[End++].digitValue();
        if (End > Open + 1 && QStringView(Message).mid(End, 2) == QLatin1String(": ")
            && Message.indexOf(QLatin1Char(')'), End) > End && Value == Number)
            return true;
    }
    return false;
}

// The NAME of the first 'Qt platform plugin "NAME"' in Line, or an empty string.
QString PluginNamed(const QString &Line)
{
    static constexpr QLatin1StringView Lead("Qt platform plugin \"");
    const qsizetype Start = Line.indexOf(Lead);
    if (Start < 0)
        return {};
    const qsizetype From = Start + Lead.size();
    const qsizetype To = Line.indexOf(QLatin1Char('"'), From);
    return To > From ? Line.mid(From, To - From) : QString();
}

[[noreturn]] void ReportLostDisplay(const QString &Platform)
{
    const QString Display = DisplayName(Platform);
    if (Platform.startsWith(QLatin1String("wayland")))
        ReportFailure(QStringLiteral("lost the connection to the Wayland display %1").arg(Display));
    ReportFailure(QStringLiteral("lost the connection to the X display %1").arg(Display));
}

void ReportToolkitMessage(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
    // Going on would leave a black or frozen window, deaf even to Esc, or a
    // loop that spins without its display.
    if (const QString Failure = FailureInMessage(QByteArrayView(Context.category), Message); !Failure.isEmpty())
        ReportFailure(Failure);
    if (Type == QtFatalMsg) {
        QStringList Before;
        for (const auto &Held : std::as_const(HeldBack))
            Before.append(std::get<2>(Held));
        ReportFailure(DescribeToolkitFailure(Message, Before));
    }
    if (HoldingBack) {
        HeldBack.append({Type, QByteArray(Context.category), Message});
        return;
    }
    ToolkitHandler(Type, Context, Message);
}

// An allocation that fails where nothing can catch it.
[[noreturn]] void ReportTermination()
{
    QString Why = QStringLiteral("stopped by an unexpected failure");
    if (const std::exception_ptr Failure = std::current_exception()) {
        try {
            std::rethrow_exception(Failure);
        } catch (const std::bad_alloc &) {
            Why = QStringLiteral("not enough memory");
        } catch (...) {
        }
    }
    ReportFailure(Why);
}

} // namespace

void InstallFailureReport()
{
    ToolkitHandler = qInstallMessageHandler(ReportToolkitMessage);
    std::set_terminate(ReportTermination);
}

void EndStartupReport()
{
    if (!HoldingBack)
        return;
    HoldingBack = false;
    for (const auto &[Type, Category, Text] : std::as_const(HeldBack)) {
        const QMessageLogContext Context(nullptr, 0, nullptr, Category.constData());
        ToolkitHandler(Type, Context, Text);
    }
    HeldBack.clear();
}

void ReportFailure(const QString &Message)
{
    // Running out of memory is a common way to get here, often with the heap
    // already refusing: the line is put together on the stack.
    static constexpr char Prefix[] = "kav-rezidavez: ";
    char Line[4096];
    char *End = std::copy(Prefix, Prefix + sizeof Prefix - 1, Line);
    // Three bytes of UTF-8 at most for each UTF-16 unit, and room for the newline.
    const qsizetype Room = (Line + sizeof Line - 1 - End) / 3;
    QStringEncoder Utf8(QStringEncoder::Utf8);
    QStringView Text = QStringView(Message).left(Room);
    if (!Text.isEmpty() && Text.back().isHighSurrogate())
        Text.chop(1);
    End = Utf8.appendToBuffer(End, Text);
    *End++ = '\n';
    for (const char *Next = Line; Next < End;) {
        const ssize_t Written = ::write(STDERR_FILENO, Next, std::size_t(End - Next));
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            break;
        Next += Written;
    }
    std::_Exit(EXIT_FAILURE);
}

void CheckDisplayConnection()
{
#if defined(KAV_CHECK_X11)
    // Looked up once: the connection lives as long as the application.
    static xcb_connection_t *const X11 = [] {
        const auto *Native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return Native ? Native->connection() : nullptr;
    }();
    if (X11 && xcb_connection_has_error(X11))
        ReportLostDisplay(QStringLiteral("xcb"));
#endif
#if defined(KAV_CHECK_WAYLAND)
    static wl_display *const Wayland = [] {
        const auto *Native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QWaylandApplication>() : nullptr;
        return Native ? Native->display() : nullptr;
    }();
    if (Wayland && wl_display_get_error(Wayland) != 0)
        ReportLostDisplay(QStringLiteral("wayland"));
#endif
}

void ReportTooFewColours(int Depth, int Minimum)
{
    ReportFailure(QStringLiteral("the display %1 has too few colours: %2 bits per pixel, and the frames need at least %3")
                      .arg(DisplayName(QGuiApplication::platformName()))
                      .arg(Depth)
                      .arg(Minimum));
}

void ReportUnpaintableWindow()
{
    ReportFailure(QStringLiteral("cannot paint the window: the toolkit has nothing to paint it into%1")
                      .arg(AddressSpaceNote()));
}

void ReportMissingPicture()
{
    ReportFailure(QStringLiteral("the drawing area was given no picture"));
}

QString DisplayName(const QString &Platform)
{
    if (Platform.startsWith(QLatin1String("wayland"))) {
        const QString Name = qEnvironmentVariable("WAYLAND_DISPLAY");
        return Name.isEmpty() ? QStringLiteral("wayland-0") : Name;
    }
    if (Platform == QLatin1String("xcb"))
        return qEnvironmentVariable("DISPLAY");
    return Platform;
}

QString FailureInMessage(QByteArrayView Category, const QString &Message)
{
    // The toolkit's platform ran out of memory for its shared images or its
    // buffers: the window could not be shown or painted.
    if (Category.startsWith("qt.qpa") && NamesErrorNumber(Message, ENOMEM))
        return QStringLiteral("not enough memory to run: %1").arg(Message);
    if (Message.startsWith(QLatin1String("QImage: out of memory")))
        return QStringLiteral("not enough memory to run: %1").arg(Message);
    if (Message.startsWith(QLatin1String("QThread::start:")))
        return QStringLiteral("cannot start a thread: %1%2").arg(Message, AddressSpaceNote());
    // A window without a backing store paints nothing, and says so on every
    // repaint.
    if (Message.startsWith(QLatin1String("QPainter::begin: Paint device returned engine == 0"))
        || Message.startsWith(QLatin1String("QWidget::paintEngine: Should no longer be called")))
        return QStringLiteral("cannot paint the window: the toolkit has nothing to paint it into%1")
            .arg(AddressSpaceNote());
    // Without a keymap no key means anything, Esc included; on Debian 13 the
    // toolkit then also waits for ever on its event thread as it gives up.
    if (Message.startsWith(QLatin1String("failed to compile a keymap")))
        return QStringLiteral("cannot read the keyboard: the toolkit failed to compile a keymap%1")
            .arg(AddressSpaceNote());
    if (Message.startsWith(QLatin1String("The X11 connection broke")))
        return QStringLiteral("lost the connection to the X display %1").arg(DisplayName(QStringLiteral("xcb")));
    if (Message.startsWith(QLatin1String("The Wayland connection broke"))
        || Message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")))
        return QStringLiteral("lost the connection to the Wayland display %1")
            .arg(DisplayName(QStringLiteral("wayland")));
    return {};
}

QString DescribeToolkitFailure(const QString &Fatal, const QStringList &Before)
{
    const auto Mentioned = [&Before](QLatin1StringView Text) {
        return std::any_of(Before.cbegin(), Before.cend(), [&Text](const QString &Line) { return Line.contains(Text); });
    };
    QString Platform;
    for (const QString &Line : Before)
        if (const QString Named = PluginNamed(Line); !Named.isEmpty())
            Platform = Named;
    const QString Display = DisplayName(Platform);
    if (Mentioned(QLatin1StringView("could not connect to display"))) {
        if (Display.isEmpty())
            return QStringLiteral("no display to open the window on: DISPLAY is not set");
        return QStringLiteral("cannot connect to the X display %1: no X server is running there, "
                              "or it refused the connection").arg(Display);
    }
    if (Mentioned(QLatin1StringView("Failed to create wl_display")))
        return QStringLiteral("cannot connect to the Wayland display %1").arg(Display);
    if (std::any_of(Before.cbegin(), Before.cend(), [](const QString &Line) { return NamesErrorNumber(Line, ENOMEM); }))
        return QStringLiteral("not enough memory to start the toolkit");
    if (!Platform.isEmpty())
        return QStringLiteral("the toolkit cannot start its \"%1\" platform on the display %2%3")
            .arg(Platform, Display, AddressSpaceNote());
    return Fatal.section(QLatin1Char('\n'), 0, 0);
}
