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

#include "kav_constants.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <cstring>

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
    const bool OnActivation = argc > 1 && std::strcmp(argv[1], "--on-activation") == 0;
    QApplication Application(argc, argv);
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
