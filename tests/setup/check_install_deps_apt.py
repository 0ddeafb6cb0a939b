#!/usr/bin/env python3
"""tools/install-deps on an apt system, against a stand-in apt and dpkg: the
sanitizer runtimes' package must carry the version of the clang that is
installed, or else of the one apt is about to install, on every release.
Run with pytest (tests/setup/conftest.py).

Each row gives what dpkg knows of clang, which clang apt's package lists
offer before and after `apt-get update`, and the packages apt-get must be
asked to install (none: apt-get install must not run).
"""

import json
import os
import subprocess
import sys

import pytest

INSTALLED = "install ok installed"

# The stand-ins read the row from state.json and write what apt-get was asked.
FAKE_DPKG_QUERY = r'''#!/usr/bin/env python3
import json, os, sys
state = json.load(open(os.environ["FAKE_APT"] + "/state.json"))
args = sys.argv[1:]
fmt = args[args.index("-f") + 1] if "-f" in args else "${Package}\n"
fmt = next((a[3:] for a in args if a.startswith("-f=")), fmt)
name = args[-1]
if name in state["dpkg"]:
    status, depends = state["dpkg"][name]
elif name.startswith("libclang-rt-"):
    status, depends = None, ""
else:
    status, depends = "install ok installed", ""
if status is None:
    sys.stderr.write(f"dpkg-query: no packages found matching {name}\n")
    sys.exit(1)
sys.stdout.write(fmt.replace("${Status}", status).replace("${Depends}", depends).replace("${Package}", name))
'''

FAKE_APT_CACHE = r'''#!/usr/bin/env python3
import json, os, sys
folder = os.environ["FAKE_APT"]
state = json.load(open(folder + "/state.json"))
offered = state["after_update"] if os.path.exists(folder + "/updated") else state["before_update"]
if sys.argv[1:] != ["depends", "clang"] or offered is None:
    sys.stderr.write("E: No packages found\n")
    sys.exit(100)
print(f"clang\n  Depends: {offered}\n  Breaks: <clang-3.2>")
'''

FAKE_APT_GET = r'''#!/usr/bin/env python3
import os, sys
folder = os.environ["FAKE_APT"]
args = [a for a in sys.argv[1:] if a != "DPkg::Lock::Timeout=600" and a != "-o"]
with open(folder + "/calls", "a") as calls:
    calls.write(" ".join(args) + "\n")
if args and args[0] == "update":
    open(folder + "/updated", "w").close()
'''


def clang_dpkg(version, status=INSTALLED):
    return {"clang": [status, f"clang-{version} (>= 1:{version}.0)"]}


# (dpkg's records, clang offered before update, after update, jobs, packages
#  apt-get must install or None)
ROWS = [
    pytest.param(clang_dpkg(14), "clang-14", "clang-14", ["clang", "libclang-rt-dev"], ["libclang-rt-14-dev"],
                 id="Debian 12: clang 14 installed, its runtimes not"),
    pytest.param({**clang_dpkg(14), "libclang-rt-14-dev": [INSTALLED, ""]}, "clang-14", "clang-14",
                 ["clang", "libclang-rt-dev"], None, id="clang 14 and its runtimes installed: nothing to do"),
    pytest.param({"clang": [None, ""]}, "clang-19", "clang-19", ["clang", "libclang-rt-dev"],
                 ["clang", "libclang-rt-19-dev"], id="Debian 13 without clang: the runtimes of the clang apt offers"),
    pytest.param({"clang": [None, ""]}, None, "clang-21", ["clang", "libclang-rt-dev"],
                 ["clang", "libclang-rt-21-dev"],
                 id="a fresh unstable root with no package lists yet: known after the update"),
    pytest.param(clang_dpkg(14, "deinstall ok config-files"), "clang-19", "clang-19", ["clang", "libclang-rt-dev"],
                 ["clang", "libclang-rt-19-dev"],
                 id="clang removed, its configuration left: the version apt offers, not the old one"),
    pytest.param(clang_dpkg(19), "clang-21", "clang-21", ["clang", "libclang-rt-dev"], ["libclang-rt-19-dev"],
                 id="clang 19 installed while apt offers 21: the installed one's"),
    pytest.param(clang_dpkg(19), "clang-19", "clang-19", ["test"], ["libclang-rt-19-dev"],
                 id="the test job on Debian 13 with everything else installed"),
    pytest.param({"clang": [None, ""]}, "clang-21", "clang-21", ["test"], ["clang", "libclang-rt-21-dev"],
                 id="the test job on unstable without clang"),
]


def asked_to_install(calls):
    """The packages of the apt-get install call, and whether an update came before it."""
    updated = False
    for line in calls:
        words = line.split()
        if words[:1] == ["update"]:
            updated = True
        if words[:1] == ["install"]:
            return [w for w in words[1:] if not w.startswith("-")], updated
    return None, updated


@pytest.fixture(scope="module")
def fake_bin(work):
    """The stand-in apt-get, apt-cache and dpkg-query, and an id that says root."""
    folder = work / "bin"
    folder.mkdir()
    for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-cache", FAKE_APT_CACHE), ("apt-get", FAKE_APT_GET)):
        (folder / name).write_text(text.replace("/usr/bin/env python3", sys.executable, 1))
        (folder / name).chmod(0o755)
    # Root or not, install-deps must call apt-get directly, never through sudo.
    (folder / "id").write_text("#!/bin/sh\necho 0\n")
    (folder / "id").chmod(0o755)
    return folder


@pytest.mark.parametrize("dpkg, before, after, jobs, expected", ROWS)
def test_packages_asked_for(source, fake_bin, case_dir, dpkg, before, after, jobs, expected):
    (case_dir / "state.json").write_text(json.dumps({"dpkg": dpkg, "before_update": before, "after_update": after}))
    env = {"PATH": f"{fake_bin}:{os.environ['PATH']}", "FAKE_APT": str(case_dir), "LANG": "C"}
    done = subprocess.run([source / "tools/install-deps", *jobs], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=600)
    calls = (case_dir / "calls").read_text().splitlines() if (case_dir / "calls").exists() else []
    installed, updated = asked_to_install(calls)
    print(f"apt-get calls {calls}\n{done.stdout}")
    assert done.returncode == 0 and installed == expected and (expected is None or updated)
