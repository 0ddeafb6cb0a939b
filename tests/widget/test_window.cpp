/*
 * Builds real KAV_Deredivaz windows inside the test process and checks their caption, layout,
 * focus, painting, loading and single playback passes. Tests fill the frame slots with
 * LoadFrameSet, then begin with StartPlayback, and step with PlaybackPass or PaceFrame by hand
 * instead of running an endless loop. Input posted through the fixture waits in Qt's queue until
 * one of those calls pumps events, which lets a test choose the moment it arrives. Every test
 * makes its own window, so no state passes from one to the next.
 */
#include "window_fixture.h"

#include "controls/pointer.h"
#include "playback/playback_loop.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTest>

using namespace Fixture;

namespace {

// Records what the window looked like each time an event reached it during the
// loading sequence, and posts itself a fresh event for the next pump.
class PumpProbe : public QObject
{
public:
    explicit PumpProbe(KAV_Deredivaz &Window) : Window(Window) {}

    struct Sight {
        std::uint64_t Pump;
        int Filled;
        // Cache key of the picture on show. Copies of a QPixmap keep the same key until one is
        // modified, so equal keys stand for the same picture without comparing pixels.
        qint64 Shown;
    };
    QList<Sight> Seen;

    // The event must come from the heap, because postEvent takes ownership and deletes it after
    // delivery.
    void Arm() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

protected:
    bool event(QEvent *Event) override
    {
        if (Event->type() != QEvent::User)
            return QObject::event(Event);
        Seen.append({Window.PumpCount, FilledSlots(Window), Window.Picture1Picture.cacheKey()});
        // Arming again from inside the handler keeps one event pending for a later pump. The last
        // one is never delivered: QObject's destructor removes it from the queue.
        Arm();
        return true;
    }

private:
    // Held by reference, so the window has to be declared before the probe and outlive it.
    KAV_Deredivaz &Window;
};

} // namespace

// Qt Test runs the private slots as test functions in the order declared. A failing QCOMPARE or
// QVERIFY returns from its slot at once, skipping the checks after it.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void caption();
    void geometry();
    void holdersAreHiddenAndDecoded();
    void focusIsOnTheDrawingArea();
    void pictureAndEdge();
    void loadingSequence();
    void eventDuringLoadingChangesStateOnly();
    void loopStartOverwritesCommandAndDelayOnly();
    void firstPassShowsSlotOne();
    void heldPassStillShowsAndPumps();
    void paceReadsDelayOnce();
};

void TestWindow::caption()
{
    KAV_Deredivaz Window;
    const QString Title = Window.windowTitle();
    QCOMPARE(Title, QStringLiteral("KAV Rezidavez (stereoscopic representation)       Bore to Stroke "
                                   "Ratio : Unlimited                        Use: ./,+* mouse"
                                   "             ESC to Quit"));
    QCOMPARE(Title.size(), 146);
    // No blanks at either end. The loop below records a run only when another character follows
    // it, so a trailing run would go unnoticed there.
    QCOMPARE(Title.trimmed(), Title);
    // Four pieces separated by runs of exactly 7, 24 and 13 spaces.
    QList<int> Runs;
    int Run = 0;
    for (QChar Character : Title) {
        if (Character == u' ') {
            ++Run;
        } else {
            // Single spaces between words are not separators and are left out.
            if (Run > 1)
                Runs << Run;
            Run = 0;
        }
    }
    QCOMPARE(Runs, (QList<int>{7, 24, 13}));
}

void TestWindow::geometry()
{
    KAV_Deredivaz Window;
    QCOMPARE(Window.size(), QSize(904, 602));
    // Equal minimum and maximum sizes fix the window's size, which is why the resize to 1000 x 700
    // further down has no effect.
    QCOMPARE(Window.minimumSize(), QSize(904, 602));
    QCOMPARE(Window.maximumSize(), QSize(904, 602));

    // The offscreen platform's one screen is 800 x 800, too narrow for the
    // window, which keeps its left edge on the screen's and is centred down.
    // Placement on other screens: test_screens.
    const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(Screen.size(), QSize(800, 800));
    QCOMPARE(Window.geometry().topLeft(), QPoint(Screen.left(), Screen.top() + (800 - 602) / 2));

    // The drawing area is taller than the window. The visible 602 rows are the 2-pixel top edge
    // plus the 600 rows of a picture; the bottom edge lies out of sight.
    QCOMPARE(Window.Picture1->geometry(), QRect(0, 0, 904, 768));
    QCOMPARE(Window.Picture1->frameWidth(), 2);
    QCOMPARE(Window.Picture1->contentsRect(), QRect(2, 2, 900, 764));

    // Set before show so that showing the window does not set off the loading.
    Window.FormActivated = true;
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QCOMPARE(Window.windowState(), Qt::WindowNoState);
    Window.resize(1000, 700);
    QCOMPARE(Window.size(), QSize(904, 602));
}

void TestWindow::holdersAreHiddenAndDecoded()
{
    KAV_Deredivaz Window;
    QSet<qint64> Pictures;
    for (int n = 1; n <= FrameCount; ++n) {
        // Holder names count from 1 but the array from 0: Image1 is Image[0].
        const auto *Holder = Window.Picture1->findChild<QLabel *>(QStringLiteral("Image%1").arg(n));
        QVERIFY(Holder);
        QCOMPARE(Holder, Window.Image[n - 1]);
        QVERIFY(Holder->isHidden());
        QCOMPARE(Holder->focusPolicy(), Qt::NoFocus);
        QCOMPARE(Holder->pixmap().size(), QSize(900, 600));
        // Which pixels each holder keeps is checked in test_frame_colours.
        Pictures.insert(Holder->pixmap().cacheKey());
    }
    // As many distinct keys as holders means that no two share one picture.
    QCOMPARE(Pictures.size(), FrameCount);
    // The holders are decoded by construction alone, while the slots stay empty until
    // LoadFrameSet.
    QCOMPARE(FilledSlots(Window), 0);
    QVERIFY(Window.Picture1Picture.isNull());
}

void TestWindow::focusIsOnTheDrawingArea()
{
    KAV_Deredivaz Window;
    Window.FormActivated = true;
    Window.show();
    Window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    QCOMPARE(QApplication::focusWidget(), Window.Picture1);
    for (const QWidget *Child : Window.findChildren<QWidget *>())
        QVERIFY(Child == Window.Picture1 || Child->focusPolicy() == Qt::NoFocus);

    // Typed with no click first.
    QTest::keyClick(Window.windowHandle(), Qt::Key_Minus, Qt::NoModifier);
    // The key went to the window's handle, not straight to the drawing area as Fixture::Send would
    // do, so it got there by keyboard focus.
    QCOMPARE(Window.State.Command, CmdStartReverse);
}

// The picture sits unscaled at the client origin, inside a 2-pixel sunken edge.
void TestWindow::pictureAndEdge()
{
    KAV_Deredivaz Window;
    const QPalette &Palette = Window.Picture1->palette();
    QImage Blank = Window.Picture1->grab().toImage();
    QCOMPARE(Blank.pixel(300, 300), Palette.button().color().rgb());

    Window.LoadFrameSet();
    Window.ShowPicture(Window.Frames[9]);
    const QImage Shot = Window.Picture1->grab().toImage();
    const QImage Frame = Window.Frames[9].toImage();
    for (const QPoint &P : {QPoint(0, 0), QPoint(899, 0), QPoint(0, 599), QPoint(899, 599), QPoint(450, 300),
                            QPoint(123, 456), QPoint(700, 111)})
        QCOMPARE(Shot.pixel(P + QPoint(2, 2)), Frame.pixel(P));

    // Row 700 lies below the picture: the side edges run on down the control.
    for (int Row : {2, 300, 601, 700}) {
        QCOMPARE(Shot.pixel(0, Row), Palette.dark().color().rgb());
        QCOMPARE(Shot.pixel(1, Row), Palette.shadow().color().rgb());
        QCOMPARE(Shot.pixel(902, Row), Palette.midlight().color().rgb());
        QCOMPARE(Shot.pixel(903, Row), Palette.light().color().rgb());
    }
    for (int Column : {0, 450, 899}) {
        QCOMPARE(Shot.pixel(Column + 1, 0), Palette.dark().color().rgb());
        QCOMPARE(Shot.pixel(Column + 2, 1), Palette.shadow().color().rgb());
    }
    // Below the picture, out of the window's sight, the control's face.
    QCOMPARE(Shot.pixel(450, 700), Palette.button().color().rgb());

    // Shown by reference: the holder, the slot and the drawing area share the
    // same pixels.
    const uchar *Pixels = Window.Image[9]->pixmap().toImage().constBits();
    // constBits does not detach, unlike bits, so equal addresses mean that no pixels were copied.
    // The address outlives the temporary image because the holder's pixmap keeps the buffer.
    QCOMPARE(Window.Frames[9].toImage().constBits(), Pixels);
    QCOMPARE(Window.Picture1Picture.toImage().constBits(), Pixels);
}

void TestWindow::loadingSequence()
{
    KAV_Deredivaz Window;
    PumpProbe Probe(Window);
    Probe.Arm();
    // Pumps are counted from here, so the checks do not depend on any made during construction.
    const std::uint64_t Before = Window.PumpCount;

    Window.LoadFrameSet();

    QCOMPARE(Window.PumpCount - Before, std::uint64_t(17));
    const qint64 FrameOne = Window.Image[0]->pixmap().cacheKey();
    // A set, because the probe may be reached more than once within one pump.
    QSet<std::uint64_t> Pumps;
    for (const PumpProbe::Sight &S : Probe.Seen) {
        const int Pump = int(S.Pump - Before);
        // PumpCount has already risen when a pump delivers its events, hence no 0 in the set.
        // Slots count from 0, so pump 1 finds slots 0 and 1 filled, which is 2, and pump 17 finds
        // 18.
        Pumps.insert(S.Pump - Before);
        // The first pump follows slot 1, the last slot 17; frame 1 shows all along.
        QCOMPARE(S.Filled, Pump + 1);
        QCOMPARE(S.Shown, FrameOne);
    }
    QCOMPARE(Pumps.size(), 17);
    QVERIFY(!Pumps.contains(0));

    for (int k = 0; k < FrameCount; ++k)
        QCOMPARE(Window.Frames[k].cacheKey(), Window.Image[k]->pixmap().cacheKey());
    QCOMPARE(Window.Picture1Picture.cacheKey(), FrameOne);
}

void TestWindow::eventDuringLoadingChangesStateOnly()
{
    KAV_Deredivaz Window;
    Post(Window, NewText(QStringLiteral("-")));
    Post(Window, NewMouse(Window, QEvent::MouseMove, AtClient(450, 256)));
    Window.LoadFrameSet();

    QCOMPARE(Window.State.Command, CmdStartReverse);
    QCOMPARE(Window.State.Delay, double(PaceFromPosition(ScaleX(450), ScaleY(256))));
    // The key's command is only recorded during loading; no playback pass has run to act on it.
    QCOMPARE(int(Window.State.FramePos), 0);
    QCOMPARE(Window.Picture1Picture.cacheKey(), Window.Image[0]->pixmap().cacheKey());
    for (int k = 0; k < FrameCount; ++k)
        QCOMPARE(Window.Frames[k].cacheKey(), Window.Image[k]->pixmap().cacheKey());
}

void TestWindow::loopStartOverwritesCommandAndDelayOnly()
{
    KAV_Deredivaz Window;
    PlaybackState &S = Window.State;
    // Values unlike those StartPlayback writes, so that a field it overwrites can be told from one
    // it leaves alone.
    S.Command = CmdStepBack;
    S.Delay = 42.5;
    S.ScrubMode = 1;
    S.LastY = 3.5f;
    S.SavedCommand = CmdStartForward;
    S.SavedRunForward = 1;
    Window.StartPlayback();
    QCOMPARE(S.Command, CmdRun);
    QCOMPARE(S.Delay, 1'000'000.0);
    QCOMPARE(S.ScrubMode, std::int16_t(1));
    QCOMPARE(S.LastY, 3.5f);
    QCOMPARE(S.SavedCommand, CmdStartForward);
    QCOMPARE(S.SavedRunForward, std::int16_t(1));
    QCOMPARE(S.FramePos, std::int16_t(0));
    QCOMPARE(S.RunForward, std::int16_t(0));
    QCOMPARE(S.RunReverse, std::int16_t(0));
}

void TestWindow::firstPassShowsSlotOne()
{
    KAV_Deredivaz Window;
    Window.LoadFrameSet();
    Window.StartPlayback();
    const std::uint64_t Pumps = Window.PumpCount;
    Window.PlaybackPass();
    // The position moves on before the picture is shown, so the first pass goes from 0 to 1 and
    // slot 0 is not shown again here.
    QCOMPARE(int(Window.State.FramePos), 1);
    QCOMPARE(Window.Picture1Picture.cacheKey(), Window.Frames[1].cacheKey());
    QCOMPARE(Window.PumpCount, Pumps + 1);
    Window.PlaybackPass();
    QCOMPARE(Window.Picture1Picture.cacheKey(), Window.Frames[2].cacheKey());
}

void TestWindow::heldPassStillShowsAndPumps()
{
    KAV_Deredivaz Window;
    Window.LoadFrameSet();
    Window.StartPlayback();
    // These must follow StartPlayback, which would overwrite Delay and Command.
    Window.State.Delay = 0;
    Window.State.FramePos = 6;
    Window.State.Command = CmdHold;
    // Emptied so that the first comparison can pass only if a held pass really shows the picture
    // again.
    Window.Picture1Picture = QPixmap();
    const std::uint64_t Pumps = Window.PumpCount;
    for (int i = 0; i < 3; ++i) {
        Window.PlaybackPass();
        QCOMPARE(Window.Picture1Picture.cacheKey(), Window.Frames[6].cacheKey());
    }
    QCOMPARE(Window.PumpCount, Pumps + 3);

    // Keys still reach the handler in the held loop's pump.
    Post(Window, NewText(QStringLiteral(".")));
    // This pass pumps the key after its own step is decided, so only the command changes. The next
    // pass acts on it and moves from 6 to 7.
    Window.PlaybackPass();
    QCOMPARE(Window.State.Command, CmdStepForward);
    Window.PlaybackPass();
    QCOMPARE(Window.Picture1Picture.cacheKey(), Window.Frames[7].cacheKey());
}

// The count uses the Delay it found when it began; a pace written in the pump
// that follows governs the next pass.
void TestWindow::paceReadsDelayOnce()
{
    KAV_Deredivaz Window;
    Window.State.Delay = 2.9;
    // BusyCount adds onto the value passed by reference, so starting from the window's own sink
    // and counting with 2.9 gives what PaceFrame must leave.
    std::uint64_t Expected = Window.BusySink;
    BusyCount(2.9, Expected);
    Post(Window, NewMouse(Window, QEvent::MouseMove, AtClient(450, 256)));
    Window.PaceFrame();
    QCOMPARE(Window.BusySink, Expected);
    QCOMPARE(Window.State.Delay, double(PaceFromPosition(ScaleX(450), ScaleY(256))));
}

// Supplies main with the application object widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
