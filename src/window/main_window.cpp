#include "main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QStyle>
#include <qdrawutil.h>

#include <cstdio>
#include <cstdlib>

KAV_Deredivaz::KAV_Deredivaz(QWidget *parent)
    : QWidget(parent)
{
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
    if (const QScreen *Screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, ClientSize,
                                        Screen->geometry()));
    Picture1->setFocus();
}

bool KAV_Deredivaz::event(QEvent *Event)
{
    if (Event->type() == QEvent::WindowActivate && !FormActivated) {
        FormActivated = true;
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

void KAV_Deredivaz::StopWithError(const QString &Message)
{
    std::fprintf(stderr, "kav-rezidavez: %s\n", qPrintable(Message));
    std::exit(EXIT_FAILURE);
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
