"""What the end-to-end checks are handed besides kavtest.pytest_plugin's
options: how long the soak runs (test_soak.py), which ctest runs at its full
length and a person may shorten by hand:

    python3 -m pytest -p kavtest.pytest_plugin test_soak.py --minutes 1 --program ... --helper ... --frames-dir ...
"""


def pytest_addoption(parser):
    group = parser.getgroup("kav-soak", "kav-rezidavez's soak")
    group.addoption("--minutes", type=float, default=10.0, help="how long the soak runs")
    group.addoption("--interval", type=float, default=30.0, help="seconds between two samples of the soak")
