// Another program run to its end, for the checks that judge a whole process:
// how it ended and what it wrote. The checks that need a process of their own
// (one that ends itself, reads its monitors at start, or has its heap used up)
// run their test program again as that child: RunSelf starts it with
// "--child Role" and the role's arguments, and the test's main() hands its
// command line to RunChildRole before QTest reads it.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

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

inline constexpr char ChildRoleOption[] = "--child";

// One thing a test program does as a child of itself, in place of its tests.
struct ChildRole {
    const char *Name;
    // Handed the program's name followed by the role's own arguments; returns
    // the child's exit code. It makes its own application object, if any.
    int (*Run)(int argc, char *argv[]);
};

// This test program again, in Role with Arguments; the environment is the
// test's own unless one is given.
inline ProcessRun RunSelf(const QString &Role, const QStringList &Arguments, int TimeoutMs,
                          const QProcessEnvironment &Environment = QProcessEnvironment::systemEnvironment())
{
    return RunProcess(QCoreApplication::applicationFilePath(),
                      QStringList{QLatin1String(ChildRoleOption), Role} + Arguments, Environment, TimeoutMs);
}

// In main(), first: when this run is a child that RunSelf started, runs the
// role it names and gives its exit code; for the tests themselves, nothing.
inline std::optional<int> RunChildRole(int argc, char *argv[], std::initializer_list<ChildRole> Roles)
{
    if (argc < 3 || std::strcmp(argv[1], ChildRoleOption) != 0)
        return std::nullopt;
    for (const ChildRole &Role : Roles)
        if (std::strcmp(argv[2], Role.Name) == 0) {
            // The role's arguments follow the program's name, as if it had
            // been started with them alone.
            argv[2] = argv[0];
            return Role.Run(argc - 2, argv + 2);
        }
    std::fprintf(stderr, "no child role '%s' in this test program\n", argv[2]);
    return 2;
}
