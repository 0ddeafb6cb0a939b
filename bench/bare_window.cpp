// The baseline for start-up and memory: a bare Qt window of the program's size
// and place that paints one solid colour and does nothing else. What the
// program costs beyond this is its own.

#include "kav_constants.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace {

class BareWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0x3a, 0x6e, 0xa5)); }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    BareWindow Window;
    Window.setAttribute(Qt::WA_OpaquePaintEvent);
    const QSize Size(ClientWidth, ClientHeight);
    Window.setFixedSize(Size);
    if (const QScreen *Screen = QGuiApplication::primaryScreen())
        Window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, Size, Screen->geometry()));
    Window.show();
    return Application.exec();
}
