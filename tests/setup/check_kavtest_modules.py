#!/usr/bin/env python3
"""The checks' shared package, kavtest, on a Python without the
distribution's modules (python3 -S leaves out site-packages and
dist-packages, where python-xlib and Pillow live): it must import, and a check
on an X desktop, which asks the server through python-xlib, must say it is
skipped and why instead of crashing. Run with pytest
(tests/setup/conftest.py).
"""

import os
import subprocess
import sys

import pytest

SKIPPED = 77

# A check script as the end-to-end ones are written, whose body must never run
# here: it would report a pass.
X_CHECK = "import sys; from kavtest.checks import main; sys.exit(main('modules', lambda *_: None))"
CHECK_ARGUMENTS = ["--program", "/nonexistent", "--helper", "/nonexistent", "--frames-dir", "/nonexistent"]


def without_site_packages(source, *argv):
    env = {**os.environ, "PYTHONPATH": str(source / "tests" / "shared"), "KAV_SKIPPED": str(SKIPPED)}
    return subprocess.run([sys.executable, "-S", *argv], env=env, capture_output=True, text=True, timeout=60)


def test_the_distributions_modules_are_out_of_reach(source):
    """What the other cases rest on: python3 -S does leave python-xlib out."""
    result = without_site_packages(source, "-c", "import Xlib")
    assert result.returncode != 0 and "No module named 'Xlib'" in result.stderr, result


@pytest.mark.parametrize("module", ["kavtest.checks", "kavtest.desktop", "kavtest.processes", "kavtest.program",
                                    "kavtest.wayland"])
def test_imports(source, module):
    result = without_site_packages(source, "-c", f"import {module}")
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("desktop", ["x-openbox", "x-no-wm"])
def test_an_x_check_says_it_is_skipped(source, desktop):
    result = without_site_packages(source, "-c", X_CHECK, *CHECK_ARGUMENTS, "--desktop", desktop)
    assert result.returncode == SKIPPED, result.stdout + result.stderr
    assert result.stdout.startswith("skipped: ") and "python-xlib" in result.stdout, result.stdout
    assert not result.stderr, result.stderr
