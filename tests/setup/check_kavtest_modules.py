"""The checks' shared package, kavtest, on a Python without the
distribution's modules (python3 -S leaves out site-packages and
dist-packages, where python-xlib and Pillow live): every module of it must
import, and a case on an X desktop, which asks the server through
python-xlib, must be reported as skipped, saying why, instead of crashing.
Run with pytest (tests/setup/conftest.py).
"""

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

SKIPPED = 77

# Every module of the package; the plugin needs pytest and nothing else.
MODULES = ["constants", "debian_root", "desktop", "elsewhere", "judges", "processes", "program", "pytest_plugin",
           "screens", "seat", "source_tree", "wayland"]

# A module of cases as the end-to-end checks are written. Its case must never
# run on a Python without python-xlib: it would fail, and not as a skip.
X_CASES = '''
def test_on_an_x_desktop(desktop):
    raise AssertionError(f"the case ran on {desktop}")
'''

# pytest on a Python whose `import Xlib` fails, as where python-xlib is not
# installed: the same interpreter, with the module blocked.
WITHOUT_XLIB = "import sys; sys.modules['Xlib'] = None; import pytest; sys.exit(pytest.main(sys.argv[1:]))"


def shared(source):
    return source / "tests" / "shared"


def without_site_packages(argv, pythonpath):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(map(str, pythonpath)), "KAV_SKIPPED": str(SKIPPED)}
    return subprocess.run([sys.executable, "-S", *argv], env=env, capture_output=True, text=True, timeout=60)


@pytest.fixture(scope="module")
def pytest_alone(work):
    """A folder holding only pytest and the packages it imports itself,
    linked from where the distribution installed them: the plugin may need
    those, and nothing else from outside the standard library."""
    folder = work / "pytest-alone"
    folder.mkdir()
    found = subprocess.run([sys.executable, "-c",
                            "import sys; before = set(sys.modules); import pytest\n"
                            "for name in sorted(set(sys.modules) - before):\n"
                            "    print(name, getattr(sys.modules[name], '__file__', None) or '')"],
                           capture_output=True, text=True, check=True, timeout=60).stdout
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    for line in found.splitlines():
        name, _, file = line.partition(" ")
        path = Path(file)
        if "." in name or not file or path.is_relative_to(stdlib):
            continue
        # A package links its folder, a single module its file.
        target = path.parent if path.name == "__init__.py" else path
        (folder / target.name).symlink_to(target)
    assert (folder / "pytest").exists() or (folder / "pytest.py").exists(), f"pytest not among {found!r}"
    return folder


def test_the_distributions_modules_are_out_of_reach(source, pytest_alone):
    """What the import cases rest on: python3 -S leaves python-xlib and
    Pillow out, also beside pytest's own packages."""
    for module in ("Xlib", "PIL"):
        result = without_site_packages(["-c", f"import {module}"], [shared(source), pytest_alone])
        assert result.returncode != 0 and f"No module named '{module}'" in result.stderr, \
            f"import {module} under python3 -S: exit {result.returncode}, {result.stderr.strip()!r}"


@pytest.mark.parametrize("module", MODULES)
def test_imports_without_the_distributions_modules(source, pytest_alone, module):
    path = [shared(source)] + ([pytest_alone] if module == "pytest_plugin" else [])
    result = without_site_packages(["-c", f"import kavtest.{module}"], path)
    assert result.returncode == 0, f"import kavtest.{module} under python3 -S: {result.stderr.strip()}"


@pytest.mark.parametrize("kind", ["x-openbox", "x-no-wm"])
def test_an_x_case_without_python_xlib_is_skipped(source, case_dir, kind):
    cases = case_dir / "test_x_cases.py"
    cases.write_text(X_CASES)
    env = {**os.environ, "PYTHONPATH": str(shared(source)), "KAV_SKIPPED": str(SKIPPED)}
    result = subprocess.run([sys.executable, "-c", WITHOUT_XLIB, "-v", "-rs", "-p", "no:cacheprovider",
                             "-p", "kavtest.pytest_plugin", str(cases), "-k", kind],
                            env=env, capture_output=True, text=True, timeout=120, cwd=case_dir)
    seen = f"exit {result.returncode}:\n{result.stdout}{result.stderr}"
    skips = [line for line in result.stdout.splitlines() if line.startswith("skipped: ")]
    assert result.returncode == SKIPPED, seen
    assert len(skips) == 1 and "python-xlib" in skips[0], seen
    assert "1 skipped" in result.stdout.splitlines()[-1], seen
    assert "Traceback" not in result.stdout + result.stderr, seen
