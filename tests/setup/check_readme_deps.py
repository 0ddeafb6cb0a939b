#!/usr/bin/env python3
"""The README's table of what ./run needs agrees with tools/install-deps: it
names every package of the jobs ./run installs (build, display, wayland) and
none besides, and beside each package at least one of the ways install-deps
looks for each of its requirements (a command, a pkg-config module and its
version, a Qt plugin).

Checks the README, then itself on copies of it with a package or a command
taken out of the table, which it must reject. Run with pytest
(tests/setup/conftest.py).
"""

import re
import subprocess

import pytest

JOBS = ["build", "display", "wayland"]
TABLE_AFTER = "What `./run` needs:"


def needs(source):
    """install-deps' packages for ./run's jobs, each with its requirements:
    a list of words, each a list of the alternatives that meet it."""
    out = subprocess.run([str(source / "tools/install-deps"), "--list", *JOBS], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    packages = {}
    for line in out.splitlines():
        name, _, provides = line.partition("\t")
        packages[name] = [word.split("|") for word in provides.split()]
    return packages


def table(readme):
    """(Debian names, text of what is looked for) for each row of the table."""
    lines = readme.split(TABLE_AFTER, 1)[1].strip().splitlines()
    rows = []
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        cells = line.strip("|").split("|")
        rows.append((re.findall(r"`([^`]+)`", cells[1]), cells[2]))
    return rows


def disagreements(packages, rows):
    """Where the table and install-deps disagree, one line each."""
    named = [name for names, _ in rows for name in names]
    found = [f"{name}: in install-deps, not in the table" for name in packages if name not in named]
    found += [f"{name}: in the table, not in install-deps" for name in named if name not in packages]
    for names, looked_for in rows:
        shown = set(re.findall(r"`([^`]+)`", looked_for))
        for name in names:
            for word in packages.get(name, []):
                things = [choice.split(":", 1)[1].split(">=") for choice in word]
                if not any(thing[0] in shown and all(v in looked_for for v in thing[1:]) for thing in things):
                    found.append(f"{name}: the table does not say it looks for {' or '.join(word)}")
    return found


@pytest.fixture(scope="module")
def readme(source):
    return (source / "README.md").read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def packages(source):
    found = needs(source)
    assert len(found) > 10, "install-deps lists what ./run needs"
    return found


def test_the_table_is_what_install_deps_installs_and_looks_for(readme, packages):
    assert disagreements(packages, table(readme)) == []


# The check itself, on tables with something left out.
@pytest.mark.parametrize("old, new", [
    pytest.param("`libgl-dev`, `libxkbcommon-dev`", "`libxkbcommon-dev`", id="a package"),
    pytest.param("`Xvfb`, `xdotool`, `xwd`", "`Xvfb`, `xwd`", id="a command"),
])
def test_a_table_without_it_is_found_out(readme, packages, old, new):
    assert old in readme
    assert len(disagreements(packages, table(readme.replace(old, new)))) == 1
