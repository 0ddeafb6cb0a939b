#pragma once

#include "kav_constants.h"
#include "window/main_window.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>

#include <memory>

// Helpers shared by the widget tests: real toolkit events for the drawing
// area, sent at once or posted for the next event pump, so they travel the
// same way as a user's input.
namespace Fixture {

// Column and row of the client area, i.e. inside the drawing area's edge.
inline QPointF AtClient(int Column, int Row)
{
    return QPointF(Column + EdgeWidth, Row + EdgeWidth);
}

inline QKeyEvent *NewText(const QString &Text, bool Keypad = false, bool Repeat = false)
{
    return new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Keypad ? Qt::KeypadModifier : Qt::NoModifier, Text, Repeat);
}

inline QMouseEvent *NewMouse(const KAV_Deredivaz &Window, QEvent::Type Type, QPointF At,
                             Qt::MouseButton Button = Qt::NoButton, Qt::MouseButtons Held = Qt::NoButton,
                             Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
{
    return new QMouseEvent(Type, At, Window.Picture1->mapToGlobal(At), Button, Held, Modifiers);
}

inline void Send(KAV_Deredivaz &Window, QEvent *Event)
{
    const std::unique_ptr<QEvent> Owned(Event);
    QApplication::sendEvent(Window.Picture1, Owned.get());
}

inline void Post(KAV_Deredivaz &Window, QEvent *Event)
{
    QCoreApplication::postEvent(Window.Picture1, Event);
}

inline void SendText(KAV_Deredivaz &Window, const QString &Text, bool Keypad = false, bool Repeat = false)
{
    Send(Window, NewText(Text, Keypad, Repeat));
}

inline void SendMouse(KAV_Deredivaz &Window, QEvent::Type Type, QPointF At, Qt::MouseButton Button = Qt::NoButton,
                      Qt::MouseButtons Held = Qt::NoButton, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
{
    Send(Window, NewMouse(Window, Type, At, Button, Held, Modifiers));
}

inline void MoveTo(KAV_Deredivaz &Window, int Column, int Row, Qt::MouseButtons Held = Qt::NoButton)
{
    SendMouse(Window, QEvent::MouseMove, AtClient(Column, Row), Qt::NoButton, Held);
}

inline void Click(KAV_Deredivaz &Window, int Column = 450, int Row = 300)
{
    SendMouse(Window, QEvent::MouseButtonPress, AtClient(Column, Row), Qt::LeftButton, Qt::LeftButton);
    SendMouse(Window, QEvent::MouseButtonRelease, AtClient(Column, Row), Qt::LeftButton, Qt::NoButton);
}

// Runs one pass of the playback loop and tells the frame position it left.
inline int Pass(KAV_Deredivaz &Window)
{
    Window.PlaybackPass();
    return Window.State.FramePos;
}

inline int FilledSlots(const KAV_Deredivaz &Window)
{
    int Filled = 0;
    for (const QPixmap &Slot : Window.Frames)
        Filled += Slot.isNull() ? 0 : 1;
    return Filled;
}

} // namespace Fixture
