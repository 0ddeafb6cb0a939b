#include "main_window.h"

#include "report/failure_report.h"
#include "report/toolkit_messages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QSurfaceFormat>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <xcb/xcb.h>
// QNativeInterface::QWaylandApplication hands out Qt's Wayland connection
// from 6.5 on; before that the "wayland" platform plugin ends the process
// itself when the connection breaks.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#define KAV_CHECK_WAYLAND 1
#include <wayland-client-core.h>
#endif

namespace {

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

// The reaction of Qt's "xcb" and "wayland" platform plugins to a lost display
// differs from version to version (one may end the process, another only ask
// an event loop that never runs again to quit), so the pump checks the
// connection itself.
void CheckDisplayConnection()
{
    // Looked up once: the connection lives as long as the application.
    static xcb_connection_t *const X11 = [] {
        const auto *Native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        return Native ? Native->connection() : nullptr;
    }();
    if (X11 && xcb_connection_has_error(X11))
        ReportFailure(LostXDisplay.arg(DisplayName(QStringLiteral("xcb"))));
#if defined(KAV_CHECK_WAYLAND)
    static wl_display *const Wayland = [] {
        const auto *Native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QWaylandApplication>() : nullptr;
        return Native ? Native->display() : nullptr;
    }();
    if (Wayland && wl_display_get_error(Wayland) != 0)
        ReportFailure(LostWaylandDisplay.arg(DisplayName(QStringLiteral("wayland"))));
#endif
}

} // namespace

KAV_Deredivaz::KAV_Deredivaz(QWidget *parent, FrameDecoding *Decoding) : QWidget(parent)
{
    SuitScreenDepth();
    // The decoding's thread ends here, before anything of the window's own
    // runs: from now on this is the only thread of the program's own.
    std::shared_ptr<uchar> Block;
    const QString DecodingError = Decoding ? Decoding->Finish(Block)
                                           : FrameDecoding(FrameDecoding::Thread::None).Finish(Block);
    if (!DecodingError.isEmpty())
        StopWithError(DecodingError);

    setWindowTitle(QString::fromLatin1(Caption));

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
    // Built: the messages Qt gave while the QApplication and the window started
    // can no longer bury a failure's line.
    EndStartupReport();
}

// On a screen of fewer than 24 bits per pixel the "xcb" platform plugin puts
// the window's pixels on it in wrong colours (an orange frame comes out green
// on a 16-bit X screen); asking for 8 bits a channel with
// QSurfaceFormat::setDefaultFormat gets the window a true-colour visual of its
// own, which the X server shows right.
void KAV_Deredivaz::SuitScreenDepth() const
{
    const QScreen *Screen = screen();
    if (!Screen)
        return;
    if (Screen->depth() < MinimumScreenDepth)
        StopWithError(
            QStringLiteral("the display %1 has too few colours: %2 bits per pixel, and the frames need at least %3")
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
// window's own screen (QWidget::screen(), where Qt opens a new window, as
// before there was a choice) the frame's top-left corner is kept inside
// instead; the window system places the frame itself there, whatever the
// frame's size.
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
        // Queued, so that QApplication finishes delivering the activation
        // (focus included) before Form_Activate takes over the thread for good.
        QMetaObject::invokeMethod(this, &KAV_Deredivaz::Form_Activate, Qt::QueuedConnection);
    }
    return QWidget::event(Event);
}

// The window's icon follows frame 1 rather than preceding it: QIcon reads the
// ICO through Qt's "ico" image-format plugin (QImageReader), which nothing
// else on the way to frame 1 loads, and on X the icon's pixels go to the
// server as _NET_WM_ICON when the window is mapped. Neither is needed to show
// a frame, and a taskbar takes the icon just as well a moment later.
void KAV_Deredivaz::ShowWindowIcon()
{
    setWindowIcon(QIcon(QStringLiteral(":/icon/kav-rezidavez.ico")));
}

void KAV_Deredivaz::Form_Activate()
{
    LoadFrameSet();
    ShowWindowIcon();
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
    // Repaints are posted events; from inside a dispatch that never returns,
    // the glib dispatcher may leave them waiting unless asked outright.
    QCoreApplication::sendPostedEvents();
    // Then the window system's events, input included, each to its end. On
    // Wayland the repaint's commit leaves only when the dispatcher wakes, so
    // this also sends the frame on its way in the pass that painted it.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The loop never hands the thread back to QApplication::exec, so a display
    // that has gone away is noticed here or not at all.
    CheckDisplayConnection();
}

// std::exit flushes every output stream on its way out, and no destructor of
// the window or of the QApplication needs to run.
void KAV_Deredivaz::EndProgram()
{
    std::exit(EXIT_SUCCESS);
}

void KAV_Deredivaz::StopWithError(const QString &Message)
{
    ReportFailure(Message);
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
// the same under every widget style: QFrame draws its WinPanel through the
// QStyle in use (QStyle::CE_ShapedFrame), and a style may choose a panel of
// its own, not always the classic 2-pixel sunken edge.
void KAV_Deredivaz::PaintPicture1(const QRect &Dirty)
{
    const QRect Area = Picture1->contentsRect();
    const QRect Shown(Area.topLeft(), Picture1Picture.size());
    QPainter Painter(Picture1);
    // Without a backing store every repaint would fail alike and the window
    // would stay blank for good.
    if (!Painter.isActive())
        StopWithError(QString(UnpaintableWindow) + AddressSpaceNote());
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
