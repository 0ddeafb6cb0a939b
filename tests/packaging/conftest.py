"""What the packaging checks written for pytest are handed, as ctest runs
them (tests/packaging/CMakeLists.txt): the icon files, the tree installed into
a private prefix, and the project's version and licence they must carry. The
desktop id is kavtest.pytest_plugin's --app-id.

    python3 -m pytest -p kavtest.pytest_plugin check_icon.py --icon-dir DIR
    python3 -m pytest -p kavtest.pytest_plugin check_installed.py::TestDocs --stage DIR --app-id ID ...
"""

from pathlib import Path

import pytest

from kavtest.pytest_plugin import given


def pytest_addoption(parser):
    group = parser.getgroup("kav-packaging", "kav-rezidavez's packaging checks")
    group.addoption("--icon-dir", type=Path, help="the committed icon files")
    group.addoption("--stage", type=Path, help="the tree `cmake --install --prefix` made")
    group.addoption("--project-version", help="the project's version, which the package's documents carry")
    group.addoption("--licence", type=Path, help="the project's LICENSE, whose text the copyright file carries")


@pytest.fixture(scope="session")
def icon_dir(request):
    return given(request, "--icon-dir")


@pytest.fixture(scope="session")
def stage(request):
    return given(request, "--stage")


@pytest.fixture(scope="session")
def app_id(request):
    return given(request, "--app-id")


@pytest.fixture(scope="session")
def project_version(request):
    return given(request, "--project-version")


@pytest.fixture(scope="session")
def licence(request):
    return given(request, "--licence")
