// The baseline for start-up and memory: a bare Qt window of the program's size
// and place that paints one solid colour and does nothing else. What the
// program costs beyond this is its own.
//
//   bench_bare_window [--on-activation]
//
// With --on-activation it asks for activation right after show, as the
// program does, and paints its colour only from the first activation on
// (black before): the floor for a program that, as this one must, starts its
// own work at the first activation.
//
// Built as bench_bare_decoding, it also decodes the 18 frames as the program
// does (its threads started before the toolkit, joined before the window is
// built), leaves the title bar to a compositor that draws it, as the program
// does (LeaveTitleBarToCompositor, which keeps the GL driver out on Wayland),
// and paints from the first activation: the floor for the program's start-up,
// every step it must take and nothing of its own besides.

#include "kav_constants.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <cstring>

#if defined(KAV_BARE_DECODING)
#include "frames/frame_set.h"
#include "window/title_bar.h"

#include <memory>
#endif

namespace {

class BareWindow : public QWidget
{
public:
    explicit BareWindow(bool OnActivation) : Painting(!OnActivation) {}

protected:
    bool event(QEvent *Event) override
    {
        if (Event->type() == QEvent::WindowActivate && !Painting) {
            Painting = true;
            update();
        }
        return QWidget::event(Event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Painting ? QColor(0x3a, 0x6e, 0xa5) : QColor(Qt::black));
    }

private:
    bool Painting;
};

} // namespace

int main(int argc, char *argv[])
{
#if defined(KAV_BARE_DECODING)
    FrameDecoding Decoding;
    const bool OnActivation = true;
#else
    const bool OnActivation = argc > 1 && std::strcmp(argv[1], "--on-activation") == 0;
#endif
    QApplication Application(argc, argv);
#if defined(KAV_BARE_DECODING)
    LeaveTitleBarToCompositor();
    std::shared_ptr<uchar> Frames;
    if (!Decoding.Finish(Frames).isEmpty())
        return 2;
#endif
    BareWindow Window(OnActivation);
    Window.setAttribute(Qt::WA_OpaquePaintEvent);
    const QSize Size(ClientWidth, ClientHeight);
    Window.setFixedSize(Size);
    if (const QScreen *Screen = QGuiApplication::primaryScreen())
        Window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, Size, Screen->geometry()));
    Window.show();
    if (OnActivation)
        Window.activateWindow();
    return Application.exec();
}
