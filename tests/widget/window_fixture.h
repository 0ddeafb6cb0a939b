#pragma once

#include "window/main_window.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>

// Helpers shared by the widget tests: real toolkit events sent to the drawing
// area, so they travel the same way as a user's input.
namespace Fixture {

inline void SendText(KAV_Deredivaz &Window, const QString &Text, bool Keypad = false,
                     bool Repeat = false)
{
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_unknown,
                    Keypad ? Qt::KeypadModifier : Qt::NoModifier, Text, Repeat);
    QApplication::sendEvent(Window.Picture1, &Press);
}

// Column and row of the client area, i.e. inside the 2-pixel edge.
inline QPointF AtClient(int Column, int Row)
{
    return QPointF(Column + 2, Row + 2);
}

inline void SendMouse(KAV_Deredivaz &Window, QEvent::Type Type, QPointF At,
                      Qt::MouseButton Button = Qt::NoButton, Qt::MouseButtons Held = Qt::NoButton,
                      Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
{
    QMouseEvent Event(Type, At, Window.Picture1->mapToGlobal(At), Button, Held, Modifiers);
    QApplication::sendEvent(Window.Picture1, &Event);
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

inline int FilledSlots(const KAV_Deredivaz &Window)
{
    int Filled = 0;
    for (const QPixmap &Slot : Window.Frames)
        Filled += Slot.isNull() ? 0 : 1;
    return Filled;
}

} // namespace Fixture
