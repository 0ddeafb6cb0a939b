// The committed frames are what the scene renders: one frame is rendered
// again through the whole pipeline and must decode to the same pixels.

#include "frame_analysis.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

using namespace frames;

class FrameRerender : public QObject {
    Q_OBJECT

private slots:
    void sameDecodedPixels();
};

void FrameRerender::sameDecodedPixels()
{
    // mid-travel, with the arm across the bar: every part in view and moving
    constexpr int Frame = 5;
    QTemporaryDir out;
    QVERIFY(out.isValid());

    QProcess regenerate;
    regenerate.setProcessChannelMode(QProcess::MergedChannels);
    regenerate.start(QStringLiteral(REGENERATE),
        { "--out", out.path(), "--packer", QStringLiteral(PACKER), QString::number(Frame) });
    QVERIFY2(regenerate.waitForStarted(), qPrintable(regenerate.errorString()));
    QVERIFY(regenerate.waitForFinished(-1));
    QVERIFY2(regenerate.exitStatus() == QProcess::NormalExit && regenerate.exitCode() == 0,
        regenerate.readAll().constData());

    const QString name = QStringLiteral("/frame%1.jpg").arg(Frame, 2, 10, QChar('0'));
    const auto fresh = DecodePicture(ReadFileBytes((out.path() + name).toStdString()));
    const auto committed = DecodePicture(ReadFileBytes((QStringLiteral(FRAMES_DIR) + name).toStdString()));
    QVERIFY2(fresh, "the fresh render does not decode");
    QVERIFY2(committed, "the committed frame does not decode");
    QCOMPARE(fresh->Width, committed->Width);
    QCOMPARE(fresh->Height, committed->Height);
    long differing = 0;
    for (std::size_t i = 0; i < fresh->Pixels.size(); i += 3)
        differing += !std::equal(&fresh->Pixels[i], &fresh->Pixels[i] + 3, &committed->Pixels[i]);
    QVERIFY2(differing == 0,
        qPrintable(QStringLiteral("%1 pixels differ: run tools/frames/regenerate after changing the scene").arg(differing)));
}

QTEST_APPLESS_MAIN(FrameRerender)
#include "test_frame_rerender.moc"
