#include "failure_report.h"

#include "toolkit_messages.h"

#include <QByteArray>
#include <QList>
#include <QStringEncoder>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <tuple>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Qt's own message handler, as qInstallMessageHandler returned it: whatever
// is not a failure goes on to it.
QtMessageHandler ToolkitHandler = nullptr;
// Until the window is built Qt's messages wait here: if the start
// fails they would only bury the one line that says why.
bool HoldingBack = true;
QList<std::tuple<QtMsgType, QByteArray, QString>> HeldBack;

void ReportToolkitMessage(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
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

void KeepStandardStreamsOpen()
{
    for (const int Stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(Stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower streams are open by now, so the lowest free descriptor,
        // which open takes, is this one.
        ::open("/dev/null", O_RDWR);
    }
}

void InstallFailureReport()
{
    std::signal(SIGPIPE, SIG_IGN);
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
