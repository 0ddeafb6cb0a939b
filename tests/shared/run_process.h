// Another program run to its end, for the checks that judge a whole process:
// how it ended and what it wrote.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProcessRun {
    // False when it had to be killed after the time allowed.
    bool Ended = false;
    // Its exit code; -1 where it did not exit by itself (killed or crashed).
    int Code = -1;
    QByteArray Out;
    QByteArray Err;
};

// Runs Program with Arguments in Environment and waits up to TimeoutMs for
// it to end; one that does not is killed.
inline ProcessRun RunProcess(const QString &Program, const QStringList &Arguments,
                             const QProcessEnvironment &Environment, int TimeoutMs)
{
    ProcessRun Run;
    QProcess Child;
    Child.setProcessEnvironment(Environment);
    Child.start(Program, Arguments);
    Run.Ended = Child.waitForFinished(TimeoutMs);
    if (!Run.Ended) {
        Child.kill();
        Child.waitForFinished();
    }
    if (Run.Ended && Child.exitStatus() == QProcess::NormalExit)
        Run.Code = Child.exitCode();
    Run.Out = Child.readAllStandardOutput();
    Run.Err = Child.readAllStandardError();
    return Run;
}
