"""What the system checks are handed, as ctest runs them
(tests/system/CMakeLists.txt): the cache folder where the Debian roots and
their downloads are kept, and what they install or build there. The program,
the frame helper and the frames are kavtest.pytest_plugin's options.

    python3 -m pytest -p kavtest.pytest_plugin test_clean_root.py -k package --cache DIR --deb-dir DIR ...
    python3 -m pytest -p kavtest.pytest_plugin test_release_root.py --suite SUITE --cache DIR --source REPO
"""

from pathlib import Path

import pytest

from kavtest.pytest_plugin import given


def pytest_addoption(parser):
    group = parser.getgroup("kav-system", "kav-rezidavez's checks in Debian roots")
    group.addoption("--cache", type=Path, help="where the minimal roots and their downloads are kept")
    group.addoption("--deb-dir", type=Path, help="the folder of the Debian package to install")
    group.addoption("--source", type=Path, help="the source tree to build, as a clone holds it")
    group.addoption("--suite", help="the Debian release to build on (test_release_root.py)")
    group.addoption("--tests", help="the end-to-end checks to run there (ctest -R; test_release_root.py)")


@pytest.fixture(scope="session")
def cache(request):
    folder = given(request, "--cache").resolve()
    folder.mkdir(parents=True, exist_ok=True)
    return folder


@pytest.fixture(scope="session")
def deb_dir(request):
    return given(request, "--deb-dir")


@pytest.fixture(scope="session")
def source(request):
    return given(request, "--source")


@pytest.fixture(scope="session")
def suite(request):
    return given(request, "--suite")
