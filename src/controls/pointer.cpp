/*
 * Mouse input steers playback through the shared State. DeliverMouse filters the drawing area's
 * events, converts pixels to scale units and calls the handlers. Motion sets the pace from the
 * position in normal mode, or requests single steps while scrubbing; a click switches between the
 * two, and a double-click ends the program. PointerCaptured and ClickArmed carry a press over to
 * the motion and release that follow it.
 */
#include "pointer.h"

#include "window/main_window.h"

#include <QFrame>
#include <QMouseEvent>

#include <cmath>

// Column 450 gives about 7.44, half the width.
float ScaleX(int Column)
{
    return static_cast<float>(Column) * ScaleWidth / ScaleColumns;
}

float ScaleY(int Row)
{
    return static_cast<float>(Row) * ScaleRowUnit;
}

// The double product is exact: two 24-bit significands and the 4 bits of 30 need at most 52 of the
// 53 available.
float PaceFromPosition(float X, float Y)
{
    return static_cast<float>(static_cast<double>(X) * SpeedFactor * static_cast<double>(Y));
}

namespace {

std::int16_t ButtonBits(Qt::MouseButtons Buttons)
{
    return static_cast<std::int16_t>((Buttons & Qt::LeftButton ? ButtonLeft : 0)
                                     | (Buttons & Qt::RightButton ? ButtonRight : 0)
                                     | (Buttons & Qt::MiddleButton ? ButtonMiddle : 0));
}

std::int16_t ShiftBits(Qt::KeyboardModifiers Modifiers)
{
    return static_cast<std::int16_t>((Modifiers & Qt::ShiftModifier ? ShiftKey : 0)
                                     | (Modifiers & Qt::ControlModifier ? CtrlKey : 0)
                                     | (Modifiers & Qt::AltModifier ? AltKey : 0));
}

} // namespace

// Turns the drawing area's QMouseEvents into the three handlers' calls: motion
// over the client area (or anywhere while a button pressed there is held), a
// left press and release over it as a click, and the double-click that Qt
// delivers in place of the second press.
void KAV_Deredivaz::DeliverMouse(QEvent *Event)
{
    const auto *Mouse = static_cast<QMouseEvent *>(Event);
    const QRect Area = Picture1->contentsRect();
    // Rounding down keeps -0.5 outside, at pixel -1; a plain cast would make it 0, inside the
    // area.
    const QPoint Pixel(static_cast<int>(std::floor(Mouse->position().x())),
                       static_cast<int>(std::floor(Mouse->position().y())));
    const bool Inside = Area.contains(Pixel);
    const bool Left = Mouse->button() == Qt::LeftButton;

    switch (Event->type()) {
    case QEvent::MouseMove:
        if (Inside || PointerCaptured) {
            std::int16_t Button = ButtonBits(Mouse->buttons());
            std::int16_t Shift = ShiftBits(Mouse->modifiers());
            float X = ScaleX(Pixel.x() - Area.left());
            float Y = ScaleY(Pixel.y() - Area.top());
            Picture1_MouseMove(Button, Shift, X, Y);
        }
        break;
    case QEvent::MouseButtonPress:
        if (Inside) {
            PointerCaptured = true;
            // Another button pressed meanwhile must not disarm a left press.
            ClickArmed = ClickArmed || Left;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (Left && ClickArmed) {
            // A left release outside also disarms, so dragging off the area cancels the click.
            ClickArmed = false;
            if (Inside)
                Picture1_Click();
        }
        // Capture lasts until the last held button is up.
        if (Mouse->buttons() == Qt::NoButton)
            PointerCaptured = false;
        break;
    case QEvent::MouseButtonDblClick:
        if (Inside) {
            PointerCaptured = true;
            if (Left)
                Picture1_DblClick();
        }
        break;
    default:
        break;
    }
}

// Buttons and modifiers are part of the report but never change what it does.
void KAV_Deredivaz::Picture1_MouseMove(std::int16_t &, std::int16_t &, float &X, float &Y)
{
    if (State.ScrubMode == 0)
        State.Delay = PaceFromPosition(X, Y);
    if (State.ScrubMode != 0) {
        State.Delay = ScrubPace;
        // An unchanged Y, as in purely horizontal motion, counts as forward.
        State.Command = Y >= State.LastY ? CmdStepForward : CmdStepBack;
        State.LastY = Y;
    }
}

void KAV_Deredivaz::Picture1_Click()
{
    // Saved before the mode changes, since scrubbing overwrites Command. Delay is not saved: it
    // keeps its value until the next motion sets it.
    if (State.ScrubMode == 0) {
        State.SavedCommand = State.Command;
        State.SavedRunForward = State.RunForward;
        State.SavedRunReverse = State.RunReverse;
    }
    State.ScrubMode = static_cast<std::int16_t>((State.ScrubMode + 1) % ModeCount);
    if (State.ScrubMode == 0) {
        State.Command = State.SavedCommand;
        State.RunForward = State.SavedRunForward;
        State.RunReverse = State.SavedRunReverse;
    }
}

void KAV_Deredivaz::Picture1_DblClick()
{
    EndProgram();
}
