#include "keyboard.h"

#include "window/main_window.h"

#include <QString>

std::int16_t KeyCode(char32_t Character)
{
    const char32_t Code = Character <= 0xFFFF ? Character : KeyReplacement;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(Code));
}

// One call per typed character, in the order typed; the key event itself goes
// on, unchanged, to the drawing area's QWidget::keyPressEvent.
void KAV_Deredivaz::DeliverKeys(const QString &Text)
{
    for (qsizetype i = 0; i < Text.size(); ++i) {
        char32_t Character = Text.at(i).unicode();
        if (Text.at(i).isHighSurrogate() && i + 1 < Text.size() && Text.at(i + 1).isLowSurrogate()) {
            Character = QChar::surrogateToUcs4(Text.at(i), Text.at(i + 1));
            ++i;
        }
        std::int16_t KeyAscii = KeyCode(Character);
        Picture1_KeyPress(KeyAscii);
    }
}

// Five separate tests rather than a chain: no character belongs to two of them.
void KAV_Deredivaz::Picture1_KeyPress(std::int16_t &KeyAscii)
{
    if (KeyAscii == KeyEscape)
        EndProgram();
    if (KeyAscii == '-')
        State.Command = CmdStartReverse;
    if (KeyAscii == '+' || KeyAscii == ',')
        State.Command = CmdStartForward;
    if (KeyAscii == '/')
        State.Command = CmdStepBack;
    if (KeyAscii == '*' || KeyAscii == ' ' || KeyAscii == '.')
        State.Command = CmdStepForward;
}
