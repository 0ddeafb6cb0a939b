// Checks that need what qemu's user-mode emulation cannot give. tests/cross/run
// sets KAV_EMULATED, naming the emulator, in the emulated program's
// environment only. qemu-user refuses the clone() with which Qt starts a
// child process, and takes a limit on the address space without applying it:
// a child that uses up the heap would grow until the host ran out of memory.
#pragma once

#include <QTest>

#include <cstdlib>

// clang-format off
#define KAV_SKIP_UNDER_EMULATION(Need)                                                 \
    do {                                                                               \
        if (const char *Emulator = std::getenv("KAV_EMULATED"); Emulator && *Emulator) \
            QSKIP(qPrintable(QStringLiteral("needs %1, which %2 cannot give")          \
                                 .arg(QLatin1String(Need), QLatin1String(Emulator)))); \
    } while (false)
// clang-format on
