// The committed frames are what the scene renders: one frame is rendered
// again through the whole pipeline and must decode to the same pixels.

#include "frame_analysis.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

using namespace frames;

class FrameRerender : public QObject
{
    Q_OBJECT

private slots:
    void sameDecodedPixels();
};

void FrameRerender::sameDecodedPixels()
{
    // mid-travel, with the arm across the bar: every part in view and moving
    constexpr int Frame = 5;
    QTemporaryDir Out;
    QVERIFY(Out.isValid());

    QProcess Regenerate;
    Regenerate.setProcessChannelMode(QProcess::MergedChannels);
    Regenerate.start(QStringLiteral(REGENERATE),
                     {"--out", Out.path(), "--packer", QStringLiteral(PACKER), QString::number(Frame)});
    QVERIFY2(Regenerate.waitForStarted(), qPrintable(Regenerate.errorString()));
    QVERIFY(Regenerate.waitForFinished(-1));
    QVERIFY2(Regenerate.exitStatus() == QProcess::NormalExit && Regenerate.exitCode() == 0,
             Regenerate.readAll().constData());

    const QString Name = QStringLiteral("/frame%1.jpg").arg(Frame, 2, 10, QChar('0'));
    const auto Fresh = DecodePicture(ReadFileBytes((Out.path() + Name).toStdString()));
    const auto Committed = DecodePicture(ReadFileBytes((QStringLiteral(FRAMES_DIR) + Name).toStdString()));
    QVERIFY2(Fresh, "the fresh render does not decode");
    QVERIFY2(Committed, "the committed frame does not decode");
    QCOMPARE(Fresh->Width, Committed->Width);
    QCOMPARE(Fresh->Height, Committed->Height);
    long Differing = 0;
    for (std::size_t i = 0; i < Fresh->Pixels.size(); i += 3)
        Differing += !std::equal(&Fresh->Pixels[i], &Fresh->Pixels[i] + 3, &Committed->Pixels[i]);
    QVERIFY2(
        Differing == 0,
        qPrintable(
            QStringLiteral("%1 pixels differ: run tools/frames/regenerate after changing the scene").arg(Differing)));
}

QTEST_APPLESS_MAIN(FrameRerender)
#include "test_frame_rerender.moc"
