#pragma once

#include "frames/frame_set.h"
#include "kav_constants.h"
#include "playback/playback_state.h"

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QFrame;
class QLabel;

// The window's client area: the frame plus the drawing area's edge on the left,
// top and right.
inline constexpr QSize ClientSize{ClientWidth, ClientHeight};

// The drawing area spans the window's width but is taller than it, with 764
// rows inside its edge; its bottom edge is never seen.
inline constexpr QRect Picture1Geometry{0, 0, ClientSize.width(), 764 + 2 * EdgeWidth};

// The fewest bits per pixel the frames can be shown on: on 8-bit palettes the
// "xcb" platform plugin draws nothing at all.
inline constexpr int MinimumScreenDepth = 16;
// 8 bits a channel, as the frames have them.
inline constexpr int TrueColourDepth = 24;

// The program's one window. It owns all state as plain fields; the handlers and
// procedures below read and write them directly.
class KAV_Deredivaz : public QWidget
{
    Q_OBJECT

public:
    // Takes the frames of a decoding started earlier, or decodes them itself.
    explicit KAV_Deredivaz(QWidget *parent = nullptr, FrameDecoding *Decoding = nullptr);

    // The drawing area, which shows Picture1Picture at its client origin.
    QFrame *Picture1 = nullptr;
    QPixmap Picture1Picture;
    // Hidden holders of the decoded frames; Image[0] is Image1.
    std::array<QLabel *, FrameCount> Image{};
    FrameTable Frames;
    PlaybackState State;

    // True once the first activation has started the program's own work.
    bool FormActivated = false;
    // Event pumps run so far: lets a test or a benchmark see the loop's rhythm.
    std::uint64_t PumpCount = 0;
    // Keeps the busy count's result alive so no optimiser can drop the work.
    std::uint64_t BusySink = 0;
    // Pointer bookkeeping that turns press and release into clicks.
    bool PointerCaptured = false;
    bool ClickArmed = false;

    // Start-up and ending (window).
    void SuitScreenDepth() const;
    void PlaceOnScreen();
    void KeepTitleBarInReach();
    void ShowWindowIcon();
    void Form_Activate();
    void ShowPicture(const QPixmap &Picture);
    void PumpEvents();
    [[noreturn]] static void EndProgram();
    [[noreturn]] static void StopWithError(const QString &Message);

    // Frame set.
    void BuildHolders(const std::shared_ptr<uchar> &Block);
    QPixmap HolderPicture(int n) const;
    void LoadFrameSet();

    // Playback.
    void StartPlayback();
    [[noreturn]] void PlaybackLoop();
    void PlaybackPass();
    void PaceFrame();

    // Controls.
    void Picture1_KeyPress(std::int16_t &KeyAscii);
    void Picture1_MouseMove(std::int16_t &Button, std::int16_t &Shift, float &X, float &Y);
    void Picture1_Click();
    void Picture1_DblClick();

protected:
    bool event(QEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void PaintPicture1(const QRect &Dirty);
    void DeliverKeys(const QString &Text);
    void DeliverMouse(QEvent *Event);
};
