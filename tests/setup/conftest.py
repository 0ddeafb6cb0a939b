"""What the set-up checks written for pytest share: the source tree they
check and a work folder of their own, given on the command line as ctest
runs them (tests/setup/CMakeLists.txt):

    python3 -m pytest -q -p no:cacheprovider -p kavtest.pytest_plugin CHECK.py --source REPO --work DIR
"""

import re
import shutil
from pathlib import Path

import pytest


def pytest_addoption(parser):
    parser.addoption("--source", required=True, type=Path, help="the source tree whose tools are checked")
    parser.addoption("--work", required=True, type=Path,
                     help="the check's own folder: made afresh, and removed when every case passed")


@pytest.fixture(scope="session")
def source(request):
    return request.config.getoption("--source")


@pytest.fixture(scope="session")
def work(request):
    folder = request.config.getoption("--work")
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    yield folder
    if request.session.testsfailed == 0:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def case_dir(work, request):
    """A folder of the case's own in the work folder, named after it."""
    folder = work / re.sub(r"[^\w.-]+", "-", request.node.name)
    folder.mkdir()
    return folder
