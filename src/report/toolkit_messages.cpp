#include "toolkit_messages.h"

#include <cerrno>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

namespace {

// When a message of Qt stops the program.
enum class Moment {
    // As soon as it comes: going on would leave a black or frozen window,
    // deaf even to Esc, or a loop that spins without its display.
    AtOnce,
    // Only as what went before Qt's fatal message as the QApplication starts.
    AtFailedStart,
};

// What takes the place of %1 in a line.
enum class Filler { Nothing, Message, XDisplay, WaylandDisplay, StartingDisplay };

// One message of Qt and the line it becomes. A message matches when
// its category starts with Category and it starts with Start (either empty:
// any), and names the C library's error ErrorNumber where that is not 0.
struct MessageRule {
    Moment When;
    QByteArrayView Category;
    QLatin1StringView Start;
    int ErrorNumber;
    QLatin1StringView Line;
    Filler Fill;
    // Whether AddressSpaceNote() follows the line.
    bool NotesAddressSpace;
};

constexpr QLatin1StringView NoMemoryToRun("not enough memory to run: %1");

// Checked in this order; the first that matches counts.
// clang-format off
constexpr MessageRule MessageRules[] = {
    // The platform plugin (category "qt.qpa") ran out of memory for its shared
    // images or its buffers: the window could not be shown or painted.
    {Moment::AtOnce, "qt.qpa", {}, ENOMEM, NoMemoryToRun, Filler::Message, false},
    {Moment::AtOnce, {}, QLatin1StringView("QImage: out of memory"), 0, NoMemoryToRun, Filler::Message, false},
    {Moment::AtOnce, {}, QLatin1StringView("QThread::start:"), 0, QLatin1StringView("cannot start a thread: %1"),
     Filler::Message, true},
    // A window without a backing store paints nothing, and says so on every
    // repaint.
    {Moment::AtOnce, {}, QLatin1StringView("QPainter::begin: Paint device returned engine == 0"), 0,
     UnpaintableWindow, Filler::Nothing, true},
    {Moment::AtOnce, {}, QLatin1StringView("QWidget::paintEngine: Should no longer be called"), 0, UnpaintableWindow,
     Filler::Nothing, true},
    // On Wayland the window is painted into shared memory (QWaylandShmBuffer)
    // that the "wayland" platform plugin could not get: its warning would come
    // before the line that says why.
    {Moment::AtOnce, {}, QLatin1StringView("QWaylandShmBuffer:"), 0, UnpaintableWindow, Filler::Nothing, true},
    // Without a keymap no key means anything, Esc included; on Debian 13 the
    // platform plugin then also waits for ever on its event thread as it gives
    // up.
    {Moment::AtOnce, {}, QLatin1StringView("failed to compile a keymap"), 0,
     QLatin1StringView("cannot read the keyboard: the toolkit failed to compile a keymap"), Filler::Nothing, true},
    {Moment::AtOnce, {}, QLatin1StringView("The X11 connection broke"), 0, LostXDisplay, Filler::XDisplay, false},
    {Moment::AtOnce, {}, QLatin1StringView("The Wayland connection broke"), 0, LostWaylandDisplay,
     Filler::WaylandDisplay, false},
    {Moment::AtOnce, {}, QLatin1StringView("The Wayland connection experienced a fatal error"), 0, LostWaylandDisplay,
     Filler::WaylandDisplay, false},

    {Moment::AtFailedStart, {}, QLatin1StringView("could not connect to display"), 0,
     QLatin1StringView("cannot connect to the X display %1: no X server is running there, or it refused the connection"),
     Filler::StartingDisplay, false},
    {Moment::AtFailedStart, {}, QLatin1StringView("Failed to create wl_display"), 0,
     QLatin1StringView("cannot connect to the Wayland display %1"), Filler::StartingDisplay, false},
    {Moment::AtFailedStart, {}, {}, ENOMEM, QLatin1StringView("not enough memory to start the toolkit"),
     Filler::Nothing, false},
};
// clang-format on

// Qt writes a failed system call as "(errno: text)"; the number is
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

bool Matches(const MessageRule &Rule, QByteArrayView Category, const QString &Message)
{
    return Category.startsWith(Rule.Category) && Message.startsWith(Rule.Start)
           && (Rule.ErrorNumber == 0 || NamesErrorNumber(Message, Rule.ErrorNumber));
}

// The line of a rule that matched Message; StartingDisplay names the display
// of a start that failed.
QString LineOf(const MessageRule &Rule, const QString &Message, const QString &StartingDisplay = {})
{
    QString Line = Rule.Line;
    switch (Rule.Fill) {
    case Filler::Nothing:
        break;
    case Filler::Message:
        Line = Line.arg(Message);
        break;
    case Filler::XDisplay:
        Line = Line.arg(DisplayName(QStringLiteral("xcb")));
        break;
    case Filler::WaylandDisplay:
        Line = Line.arg(DisplayName(QStringLiteral("wayland")));
        break;
    case Filler::StartingDisplay:
        // Nothing was named to connect to.
        if (StartingDisplay.isEmpty())
            return QStringLiteral("no display to open the window on: DISPLAY is not set");
        Line = Line.arg(StartingDisplay);
        break;
    }
    return Rule.NotesAddressSpace ? Line + AddressSpaceNote() : Line;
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

} // namespace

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
    for (const MessageRule &Rule : MessageRules)
        if (Rule.When == Moment::AtOnce && Matches(Rule, Category, Message))
            return LineOf(Rule, Message);
    return {};
}

QString DescribeToolkitFailure(const QString &Fatal, const QStringList &Before)
{
    QString Platform;
    for (const QString &Line : Before)
        if (const QString Named = PluginNamed(Line); !Named.isEmpty())
            Platform = Named;
    const QString Display = DisplayName(Platform);
    // A rule further up the table says more, wherever its message came.
    for (const MessageRule &Rule : MessageRules)
        if (Rule.When == Moment::AtFailedStart)
            for (const QString &Line : Before)
                if (Matches(Rule, {}, Line))
                    return LineOf(Rule, Line, Display);
    if (!Platform.isEmpty())
        return QStringLiteral("the toolkit cannot start its \"%1\" platform on the display %2%3")
            .arg(Platform, Display, AddressSpaceNote());
    return Fatal.section(QLatin1Char('\n'), 0, 0);
}
