#include "main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QSurfaceFormat>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <tuple>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

namespace {

// The toolkit's own message handler: whatever is not a failure goes on to it.
QtMessageHandler ToolkitHandler = nullptr;
// Until the window is built the toolkit's messages wait here: if the start
// fails they would only bury the one line that says why.
bool HoldingBack = true;
QList<std::tuple<QtMsgType, QByteArray, QString>> HeldBack;

// The display the toolkit was told to use, named as the user would name it.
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

bool HeldBackMentions(QLatin1StringView Text)
{
    return std::any_of(HeldBack.cbegin(), HeldBack.cend(),
                       [&Text](const auto &Held) { return std::get<2>(Held).contains(Text); });
}

// Whether a message of the toolkit's says that memory ran out where it cannot
// go on without it: its platform's shared images, a picture, a thread.
bool SaysMemoryRanOut(const QMessageLogContext &Context, const QString &Message)
{
    if (Message.startsWith(QLatin1String("QThread::start:")) || Message.startsWith(QLatin1String("QImage: out of memory")))
        return true;
    return QByteArrayView(Context.category).startsWith("qt.qpa")
        && Message.contains(QLatin1String("Cannot allocate memory"));
}

// Why the toolkit could not start, in one line, from its fatal message and
// what it said before.
QString DescribeToolkitFailure(const QString &Fatal)
{
    static const QRegularExpression PluginName(QStringLiteral("Qt platform plugin \"([^\"]+)\""));
    QString Platform;
    for (const auto &Held : std::as_const(HeldBack))
        if (const auto Match = PluginName.match(std::get<2>(Held)); Match.hasMatch())
            Platform = Match.captured(1);
    const QString Display = DisplayName(Platform);
    if (HeldBackMentions(QLatin1StringView("could not connect to display"))) {
        if (Display.isEmpty())
            return QStringLiteral("no display to open the window on: DISPLAY is not set");
        return QStringLiteral("cannot connect to the X display %1: no X server is running there, "
                              "or it refused the connection").arg(Display);
    }
    if (HeldBackMentions(QLatin1StringView("Failed to create wl_display")))
        return QStringLiteral("cannot connect to the Wayland display %1").arg(Display);
    if (HeldBackMentions(QLatin1StringView("Cannot allocate memory")))
        return QStringLiteral("not enough memory to start the toolkit");
    if (!Platform.isEmpty())
        return QStringLiteral("the toolkit cannot start its \"%1\" platform on the display %2%3")
            .arg(Platform, Display, AddressSpaceNote());
    return Fatal.section(QLatin1Char('\n'), 0, 0);
}

void ReportToolkitMessage(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
    // Going on without it would leave a black or frozen window, deaf even to Esc.
    if (SaysMemoryRanOut(Context, Message))
        KAV_Deredivaz::StopWithError(QStringLiteral("not enough memory to run: %1").arg(Message));
    if (Type == QtFatalMsg)
        KAV_Deredivaz::StopWithError(DescribeToolkitFailure(Message));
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
    KAV_Deredivaz::StopWithError(Why);
}

// The client area centred in a screen's free area (without panels).
QRect CentredOn(const QScreen *Screen)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, ClientSize, Screen->availableGeometry());
}

bool HoldsWhole(const QScreen *Screen)
{
    return Screen->availableGeometry().contains(CentredOn(Screen));
}

qint64 FreeArea(const QScreen *Screen)
{
    const QSize Free = Screen->availableGeometry().size();
    return qint64(Free.width()) * Free.height();
}

// The monitor that holds the window whole: the pointer's, since desktops open
// new windows where the user is looking; else the primary; else the roomiest
// of the others. None where the window is too big for every one of them.
QScreen *ScreenThatHoldsIt()
{
    if (QScreen *Pointer = QGuiApplication::screenAt(QCursor::pos()); Pointer && HoldsWhole(Pointer))
        return Pointer;
    if (QScreen *Primary = QGuiApplication::primaryScreen(); Primary && HoldsWhole(Primary))
        return Primary;
    QScreen *Largest = nullptr;
    for (QScreen *Screen : QGuiApplication::screens())
        if (HoldsWhole(Screen) && (!Largest || FreeArea(Screen) > FreeArea(Largest)))
            Largest = Screen;
    return Largest;
}

// A window's top-left corner moved right and down as far as it takes to lie
// inside the screen's free area: the title bar and the left edge in reach.
QPoint KeptInside(QPoint Corner, const QRect &Available)
{
    return {std::max(Corner.x(), Available.left()), std::max(Corner.y(), Available.top())};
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

KAV_Deredivaz::KAV_Deredivaz(QWidget *parent)
    : QWidget(parent)
{
    SuitScreenDepth();
    EndStartupReport();
    // The decoding's workers end here, before anything of the window's own
    // runs: from now on this is the only thread of the program's own.
    std::shared_ptr<uchar> Block;
    const QString DecodingError = FinishFrameDecoding(Block);
    if (!DecodingError.isEmpty())
        StopWithError(DecodingError);

    setWindowTitle(Caption.toString());
    setWindowIcon(QIcon(QStringLiteral(":/icon/kav-rezidavez.ico")));

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    Picture1->setGeometry(Picture1Geometry);
    // The frame covers every visible pixel of the client area, so nothing
    // beneath it needs painting first.
    Picture1->setAttribute(Qt::WA_OpaquePaintEvent);
    Picture1->setFocusPolicy(Qt::StrongFocus);
    Picture1->setMouseTracking(true);
    Picture1->installEventFilter(this);

    BuildHolders(Block);

    setFixedSize(ClientSize);
    PlaceOnScreen();
    Picture1->setFocus();
}

// On a screen of fewer than 24 bits per pixel the toolkit paints its own
// pixels in wrong colours (an orange frame comes out green on a 16-bit X
// screen); asking for 8 bits a channel gets the window a true-colour visual of
// its own, which the X server shows right.
void KAV_Deredivaz::SuitScreenDepth() const
{
    const QScreen *Screen = screen();
    if (!Screen)
        return;
    if (Screen->depth() < MinimumScreenDepth)
        StopWithError(QStringLiteral("the display %1 has too few colours: %2 bits per pixel, and the frames "
                                     "need at least %3")
                          .arg(DisplayName(QGuiApplication::platformName()))
                          .arg(Screen->depth())
                          .arg(MinimumScreenDepth));
    if (Screen->depth() < TrueColourDepth) {
        QSurfaceFormat Format;
        Format.setRedBufferSize(8);
        Format.setGreenBufferSize(8);
        Format.setBlueBufferSize(8);
        QSurfaceFormat::setDefaultFormat(Format);
    }
}

// Centred in the free area of a monitor that holds the window whole. Where
// none does, centring would push the title bar out of reach, so on the
// window's own screen (where the toolkit opens a new window, as before there
// was a choice) the frame's top-left corner is kept inside instead; the
// window system places the frame itself there, whatever the frame's size.
// The screen is given before the window exists, so that it is created there
// and not merely moved there by a window manager that may refuse.
void KAV_Deredivaz::PlaceOnScreen()
{
    if (QScreen *Holder = ScreenThatHoldsIt()) {
        setScreen(Holder);
        setGeometry(CentredOn(Holder));
        return;
    }
    const QScreen *Screen = screen();
    if (!Screen)
        return;
    move(KeptInside(CentredOn(Screen).topLeft(), Screen->availableGeometry()));
}

// The window fits but its frame may not: once the window manager has put a
// frame round it, a title bar above the free area is brought back inside.
void KAV_Deredivaz::KeepTitleBarInReach()
{
    const QScreen *Screen = screen();
    if (!Screen)
        return;
    const QPoint Corner = frameGeometry().topLeft();
    const QPoint Inside = KeptInside(Corner, Screen->availableGeometry());
    if (Inside != Corner)
        move(Inside);
}

bool KAV_Deredivaz::event(QEvent *Event)
{
    if (Event->type() == QEvent::WindowActivate && !FormActivated) {
        FormActivated = true;
        KeepTitleBarInReach();
        // Queued, so that the toolkit finishes the activation (focus included)
        // before Form_Activate takes over the thread for good.
        QMetaObject::invokeMethod(this, &KAV_Deredivaz::Form_Activate, Qt::QueuedConnection);
    }
    return QWidget::event(Event);
}

void KAV_Deredivaz::Form_Activate()
{
    LoadFrameSet();
    StartPlayback();
    PlaybackLoop();
}

void KAV_Deredivaz::closeEvent(QCloseEvent *)
{
    // The loop shows a frame on every pass and must never outlive its window.
    EndProgram();
}

void KAV_Deredivaz::ShowPicture(const QPixmap &Picture)
{
    if (Picture.isNull())
        StopWithError(QStringLiteral("the drawing area was given no picture"));
    if (Picture.cacheKey() == Picture1Picture.cacheKey())
        return;
    Picture1Picture = Picture;
    Picture1->update(QRect(Picture1->contentsRect().topLeft(), Picture.size()));
}

void KAV_Deredivaz::PumpEvents()
{
    ++PumpCount;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Repaints are posted events; from inside a dispatch that never returns,
    // the glib dispatcher may leave them waiting unless asked outright.
    QCoreApplication::sendPostedEvents();
    // On Wayland a commit leaves only when the dispatcher wakes; else the frame waits a whole pass.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// std::exit flushes every output stream on its way out, and no destructor of
// the window or the toolkit needs to run.
void KAV_Deredivaz::EndProgram()
{
    std::exit(EXIT_SUCCESS);
}

// Ends at once: after a failure no destructor can be trusted to finish, and
// nothing is left to save.
void KAV_Deredivaz::StopWithError(const QString &Message)
{
    std::fprintf(stderr, "kav-rezidavez: %s\n", qPrintable(Message));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

bool KAV_Deredivaz::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != Picture1)
        return QWidget::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::Paint:
        // Painted whole here, so the frame's own painting is skipped.
        PaintPicture1(static_cast<QPaintEvent *>(Event)->rect());
        return true;
    case QEvent::KeyPress:
        DeliverKeys(static_cast<QKeyEvent *>(Event)->text());
        return false;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        DeliverMouse(Event);
        return false;
    default:
        return false;
    }
}

// Paints the whole drawing area itself, edge included, so that the edge looks
// the same under every widget style: the toolkit's own styles draw a panel of
// their own choosing, not always the classic 2-pixel sunken edge.
void KAV_Deredivaz::PaintPicture1(const QRect &Dirty)
{
    const QRect Area = Picture1->contentsRect();
    const QRect Shown(Area.topLeft(), Picture1Picture.size());
    QPainter Painter(Picture1);
    // On a fractionally scaled display the frame is resampled smoothly; at a
    // whole-number scale each pixel stays an exact square, which stereo
    // pairs fuse best.
    const qreal Scale = Picture1->devicePixelRatioF();
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, Scale != std::round(Scale));
    if (!Picture1Picture.isNull())
        Painter.drawPixmap(Shown.topLeft(), Picture1Picture);
    // A pass repaints only the picture; everything else is painted only when
    // the window system asks for it.
    if (Picture1Picture.isNull() || !Shown.contains(Dirty)) {
        const QPalette &Palette = Picture1->palette();
        qDrawWinPanel(&Painter, Picture1->rect(), Palette, true);
        for (const QRect &Part : QRegion(Area).subtracted(Shown))
            Painter.fillRect(Part, Palette.button());
    }
}
