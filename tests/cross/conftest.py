"""What tests/cross/run hands on_screen.py besides kavtest.pytest_plugin's
--program, --helper and --frames-dir: the architecture, and the emulator's
command line a word at a time (--emulator=WORD, repeated), which runs the
program."""


def pytest_addoption(parser):
    group = parser.getgroup("kav-cross", "kav-rezidavez under an emulator")
    group.addoption("--arch", help="the Debian architecture the program was built for")
    group.addoption("--emulator", action="append", default=[],
                    help="one word of the emulator's command line, in order (--emulator=WORD)")
