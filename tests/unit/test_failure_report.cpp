// Which of the toolkit's messages stop the program, and with what line: the
// same whatever language the C library speaks, since its words change with
// the user's language and the toolkit's own and the error numbers do not.

#include "report/failure_report.h"
#include "report/toolkit_messages.h"

#include <QTest>

#include "emulation.h"
#include "heap_child.h"

// Each test takes its rows from the function of the same name ending in _data. The first two
// compare returned text within this process; the last has to watch a child process, because the
// report it checks ends the program.
class TestFailureReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void messages_data();
    void messages();
    void toolkitStart_data();
    void toolkitStart();
    void lineWithoutHeap_data();
    void lineWithoutHeap();
};

// QtTest calls this before every row. That matters because toolkitStart changes or removes
// DISPLAY, and a later row would otherwise inherit what the one before it left.
void TestFailureReport::init()
{
    // The names set here come back in the expected lines below, such as "the X display :7", so
    // they must change together.
    qputenv("DISPLAY", ":7");
    qputenv("WAYLAND_DISPLAY", "wayland-5");
}

void TestFailureReport::messages_data()
{
    QTest::addColumn<QByteArray>("Category");
    QTest::addColumn<QString>("Message");
    // The line the program ends with, without its name; empty where the
    // message is passed on and the program goes on.
    QTest::addColumn<QString>("Failure");

    // The %1 holds the place of the C library's words. NoMemory contains the same placeholder, so
    // each row fills both with the same text, and the expected line is the fixed beginning
    // followed by the whole message unchanged.
    const QString SharedImage = QStringLiteral("failed to mmap segment from X server (12: %1) for size 2176832");
    const QString NoMemory = QStringLiteral("not enough memory to run: ") + SharedImage;
    QTest::newRow("shared image, English") << QByteArray("qt.qpa.xcb") << SharedImage.arg("Cannot allocate memory")
                                           << NoMemory.arg("Cannot allocate memory");
    // Only the words in the brackets differ from the English row. The category and the "(12: "
    // before the words stay, and they have to be enough to recognise the failure.
    QTest::newRow("shared image, German")
        << QByteArray("qt.qpa.xcb") << SharedImage.arg("Nicht genügend Hauptspeicher verfügbar")
        << NoMemory.arg("Nicht genügend Hauptspeicher verfügbar");
    QTest::newRow("shared image, French")
        << QByteArray("qt.qpa.xcb") << SharedImage.arg("Ne peut allouer de la mémoire")
        << NoMemory.arg("Ne peut allouer de la mémoire");
    // Another error the toolkit gets round with ordinary images.
    QTest::newRow("shared memory full, German")
        << QByteArray("qt.qpa.xcb")
        << QStringLiteral("QXcbShmImage: shmget() failed (28: Auf dem Gerät ist kein Speicherplatz mehr verfügbar) "
                          "for size 2176832 (904x602)")
        << QString();
    // An error number outside the toolkit's platform is none of its memory.
    QTest::newRow("error 12 elsewhere") << QByteArray("default")
                                        << QStringLiteral("QFile::open: (12: Cannot allocate memory)") << QString();
    // Here 12 is the number of an X request and not an error number, though the category is the
    // same as for the shared images. Looking for a bare 12 would stop the program for this
    // message; the number has to be taken from its place before the colon in "(12: ...)".
    QTest::newRow("X error with major code 12")
        << QByteArray("qt.qpa.xcb")
        << QStringLiteral("QXcbConnection: XCB error: 3 (BadWindow), sequence: 812, resource id: 4194305, "
                          "major code: 12 (ConfigureWindow), minor code: 0")
        << QString();
    // The same words as in the German shared image row, which does stop the program. Without the
    // number they must not be recognised.
    QTest::newRow("memory words without a number, German")
        << QByteArray("qt.qpa.xcb") << QStringLiteral("Nicht genügend Hauptspeicher verfügbar") << QString();

    // clang-format off
    QTest::newRow("thread, English")
        << QByteArray("default") << QStringLiteral("QThread::start: Thread creation error (Resource temporarily unavailable)")
        << QStringLiteral("cannot start a thread: QThread::start: Thread creation error (Resource temporarily unavailable)");
    // What is recognised is the toolkit's own untranslated beginning. The reason in brackets is
    // carried into the line as it came, in whatever language.
    QTest::newRow("thread, French")
        << QByteArray("default") << QStringLiteral("QThread::start: Thread creation error (Ressource temporairement non disponible)")
        << QStringLiteral("cannot start a thread: QThread::start: Thread creation error (Ressource temporairement non disponible)");
    // clang-format on
    QTest::newRow("picture") << QByteArray("default") << QStringLiteral("QImage: out of memory, returning null image")
                             << QStringLiteral("not enough memory to run: QImage: out of memory, returning null image");

    // Several different messages end in this one line. Unlike the memory and thread lines it does
    // not repeat the toolkit's words, so the rows below compare equal only if the message itself
    // is left out.
    const QString Unpaintable = QStringLiteral("cannot paint the window: the toolkit has nothing to paint it into");
    QTest::newRow("painter") << QByteArray("default")
                             << QStringLiteral("QPainter::begin: Paint device returned engine == 0, type: 1")
                             << Unpaintable;
    QTest::newRow("paint engine") << QByteArray("default")
                                  << QStringLiteral("QWidget::paintEngine: Should no longer be called") << Unpaintable;
    // This speaks of memory but has no error number, so it counts as a window that cannot be
    // painted and not as a lack of memory.
    QTest::newRow("Wayland buffer, mapping")
        << QByteArray("default") << QStringLiteral("QWaylandShmBuffer: mmap failed (Cannot allocate memory)")
        << Unpaintable;
    // The second wording for the same buffer, with a colon after "failed" and no "mmap". A match
    // on the mapping message alone would miss it.
    QTest::newRow("Wayland buffer, file")
        << QByteArray("default") << QStringLiteral("QWaylandShmBuffer: failed: Too many open files") << Unpaintable;

    // The category moved between versions; the words stayed.
    const QString Deaf = QStringLiteral("cannot read the keyboard: the toolkit failed to compile a keymap");
    QTest::newRow("no keymap") << QByteArray("qt.qpa.xkeyboard") << QStringLiteral("failed to compile a keymap")
                               << Deaf;
    QTest::newRow("no keymap, older category")
        << QByteArray("qt.qpa.keyboard") << QStringLiteral("failed to compile a keymap") << Deaf;

    // The message does not say which display was lost. The name in the line has to come from
    // DISPLAY, which init() sets to :7.
    const QString LostX = QStringLiteral("lost the connection to the X display :7");
    QTest::newRow("X server gone, old toolkit")
        << QByteArray("default") << QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?")
        << LostX;
    // Same words as the row above under another category, so a match tied to "default" would let
    // the lost connection pass.
    QTest::newRow("X server gone, new toolkit")
        << QByteArray("qt.qpa.xcb") << QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?")
        << LostX;
    // As with X, the name is taken from the environment, here from WAYLAND_DISPLAY.
    const QString LostWayland = QStringLiteral("lost the connection to the Wayland display wayland-5");
    QTest::newRow("compositor gone") << QByteArray("default")
                                     << QStringLiteral("The Wayland connection broke. Did the Wayland compositor die?")
                                     << LostWayland;
    // The reason after "fatal error:" is translated, so recognition may rest only on the words
    // before it, and the reason does not appear in the line.
    QTest::newRow("compositor error, German")
        << QByteArray("qt.qpa.wayland")
        << QStringLiteral("The Wayland connection experienced a fatal error: Datenübergabe unterbrochen (broken pipe)")
        << LostWayland;

    // clang-format off
    QTest::newRow("no runtime folder") << QByteArray("default")
                                       << QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'")
                                       << QString();
    // clang-format on
    QTest::newRow("a font") << QByteArray("qt.qpa.fonts")
                            << QStringLiteral("Cannot find font directory /usr/lib/fonts.") << QString();
}

// FailureInMessage gets the category and the text, as a message handler would. The category is
// passed as a view, so the fetched array has to outlive the call, which it does as a local of this
// function.
void TestFailureReport::messages()
{
    QFETCH(QByteArray, Category);
    QFETCH(QString, Message);
    QFETCH(QString, Failure);
    QCOMPARE(FailureInMessage(QByteArrayView(Category), Message), Failure);
}

void TestFailureReport::toolkitStart_data()
{
    // A null array here means DISPLAY is to be unset, which is not the same as setting it to an
    // empty text.
    QTest::addColumn<QByteArray>("Display");
    QTest::addColumn<QStringList>("Before");
    QTest::addColumn<QString>("Failure");

    // Needed here only for the expected text of the last row. toolkitStart() builds the same text
    // again for the call, so a change to one has to be made to the other.
    const QString Fatal = QStringLiteral("This application failed to start because no Qt platform plugin could be "
                                         "initialized. Reinstalling the application may fix this problem.\n\n"
                                         "Available platform plugins are: offscreen, xcb.");
    const QString NoX = QStringLiteral("could not connect to display %1");
    // This comes last in the lists below and says only which platform failed. The cause stands in
    // the message before it, so taking the latest message would lose the reason.
    const QString XPlugin =
        QStringLiteral("Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.");
    const QString WaylandPlugin =
        QStringLiteral("Could not load the Qt platform plugin \"wayland\" in \"\" even though it was found.");

    QTest::newRow("no X server") << QByteArray(":7") << QStringList{NoX.arg(":7"), XPlugin}
                                 << QStringLiteral("cannot connect to the X display :7: no X server is running there, "
                                                   "or it refused the connection");
    // With no name to fill in, the toolkit's message ends after "display ". The line then speaks
    // of the missing variable instead of naming an empty display.
    QTest::newRow("DISPLAY unset") << QByteArray() << QStringList{NoX.arg(QString()), XPlugin}
                                   << QStringLiteral("no display to open the window on: DISPLAY is not set");
    // DISPLAY is set in this row too, yet the line must name the Wayland display: the messages
    // decide which platform failed, not the variables that happen to be set.
    QTest::newRow("no compositor, German")
        << QByteArray(":7")
        << QStringList{QStringLiteral("Failed to create wl_display (Datei oder Verzeichnis nicht gefunden)"),
                       WaylandPlugin}
        << QStringLiteral("cannot connect to the Wayland display wayland-5");
    // clang-format off
    QTest::newRow("memory, English")
        << QByteArray(":7") << QStringList{QStringLiteral("mmap failed (12: Cannot allocate memory)"), XPlugin}
        << QStringLiteral("not enough memory to start the toolkit");
    // As in messages_data(), the number 12 is what the two languages share. Here the line is fixed
    // and leaves the C library's words out.
    QTest::newRow("memory, French")
        << QByteArray(":7") << QStringList{QStringLiteral("mmap failed (12: Ne peut allouer de la mémoire)"), XPlugin}
        << QStringLiteral("not enough memory to start the toolkit");
    // clang-format on
    // The loader's own words follow the language and carry no number: all
    // that is sure is which platform did not come up.
    QTest::newRow("plugin not loaded, German")
        << QByteArray(":7")
        << QStringList{QStringLiteral(
                           "Cannot load library /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so: "
                           "(libQt6XcbQpa.so.6: Fehler beim Mappen des Segments aus dem gemeinsamen Objekt)"),
                       XPlugin}
        << QStringLiteral("the toolkit cannot start its \"xcb\" platform on the display :7");
    // With no earlier message to explain the failure, the first line of the fatal message is used:
    // the text up to "may fix this problem.", without the blank line and the list of plugins.
    QTest::newRow("nothing said before") << QByteArray(":7") << QStringList{} << Fatal.section(QLatin1Char('\n'), 0, 0);
}

void TestFailureReport::toolkitStart()
{
    QFETCH(QByteArray, Display);
    QFETCH(QStringList, Before);
    QFETCH(QString, Failure);
    // The test is for null and not for empty, to match the row that passes QByteArray().
    if (Display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", Display);
    const QString Fatal = QStringLiteral("This application failed to start because no Qt platform plugin could be "
                                         "initialized. Reinstalling the application may fix this problem.\n\n"
                                         "Available platform plugins are: offscreen, xcb.");
    // The environment has to be set before this call, since the display's name is not among the
    // arguments.
    QCOMPARE(DescribeToolkitFailure(Fatal, Before), Failure);
}

// Running out of memory is the commonest way to reach the report, and the heap
// may refuse even the few bytes of the line by then: the line still comes
// whole, in UTF-8, and the process ends with 1, not with an abort.
void TestFailureReport::lineWithoutHeap_data()
{
    QTest::addColumn<QString>("Message");
    // The exact bytes expected, with the program's name and the newline. In the longest row that
    // is 15 bytes of name, colon and space, 1360 characters of two bytes each and the newline,
    // 2736 in all.
    QTest::addColumn<QByteArray>("Line");

    QTest::newRow("English") << QStringLiteral("not enough memory") << QByteArray("kav-rezidavez: not enough memory\n");
    // The message is written in code points and the line in UTF-8 bytes, so the conversion is
    // checked against fixed bytes. A hex escape runs on over any hex digit after it; here a g
    // follows and ends it.
    QTest::newRow("the C library in German")
        << QStringLiteral("not enough memory to run: (12: Nicht gen\u00fcgend Hauptspeicher verf\u00fcgbar)")
        << QByteArray("kav-rezidavez: not enough memory to run: (12: Nicht gen\xc3\xbcgend Hauptspeicher "
                      "verf\xc3\xbcgbar)\n");
    // A line longer than the report's buffer is cut at a whole character.
    QTest::newRow("too long") << QString(5000, QChar(0x00e9))
                              << QByteArray("kav-rezidavez: ") + QString(1360, QChar(0x00e9)).toUtf8() + "\n";
}

void TestFailureReport::lineWithoutHeap()
{
    QFETCH(QString, Message);
    QFETCH(QByteArray, Line);
    // The ordinary heap comes first, so a failure there shows that the line itself is wrong,
    // whatever the lack of memory does.
    for (const bool Exhausted : {false, true}) {
#if defined(KAV_HEAP_LIMIT_UNUSABLE)
        // Leaves the loop after the first pass has been checked, so such a build still tests the
        // line with an ordinary heap.
        if (Exhausted)
            break;
#endif
        if (Exhausted)
            KAV_SKIP_UNDER_EMULATION("a limit on the address space");
        const ChildEnding End = RunInChild([&] {
            // Done inside the child, so the test's own process keeps its heap, and just before the
            // report, with Message already built.
            if (Exhausted)
                UseUpHeap(1);
            ReportFailure(Message);
        });
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first. An
        // abort ends the child by a signal and fails there.
        QVERIFY2(WIFEXITED(End.Status) && WEXITSTATUS(End.Status) == 1,
                 qPrintable(QStringLiteral("exhausted heap: %1, status %2").arg(Exhausted).arg(End.Status)));
        // The whole output is compared, so a line cut short, written twice or joined by another
        // message fails as well.
        QCOMPARE(End.Err, Line);
    }
}

// No application object is made, so the test needs no display, and the made-up names in the
// environment are never connected to.
QTEST_APPLESS_MAIN(TestFailureReport)
#include "test_failure_report.moc"
