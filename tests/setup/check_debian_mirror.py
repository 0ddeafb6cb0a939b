#!/usr/bin/env python3
"""tools/debian-mirror against apt configurations of machines as they are:
it must find the Debian archive a machine's apt uses and its release, in the
deb822 and the one-line forms, past security updates, third-party
repositories and disabled or commented-out entries. Run with pytest
(tests/setup/conftest.py).
"""

import subprocess
from pathlib import Path

import pytest

DEFAULT = "http://deb.debian.org/debian"


def this_release():
    """Where no source fits, the release is this machine's own."""
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip('"') or "bookworm"
    return "bookworm"


HERE = this_release()

BOOKWORM_SOURCES = """Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
"""

SECURITY_FIRST = """Types: deb
URIs: http://mirror.example.org/debian-security/
Suites: trixie-security
Components: main

Types: deb deb-src
URIs: http://mirror.example.org/debian/
Suites: trixie trixie-updates
Components: main contrib non-free-firmware
"""

NODESOURCE = """Types: deb
URIs: https://deb.nodesource.com/node_20.x
Suites: nodistro
Components: main
"""

DISABLED_THEN_ENABLED = """Types: deb
URIs: http://old.example.org/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://new.example.org/debian
Suites: bookworm
Components: main
"""

SOURCE_ONLY = """Types: deb-src
URIs: http://src.example.org/debian
Suites: bookworm
Components: main
"""

# ({file under apt's folder: text}, the URI expected, the release expected)
ROWS = [
    pytest.param({"sources.list.d/debian.sources": BOOKWORM_SOURCES}, "http://deb.debian.org/debian", "bookworm",
                 id="Debian 12's own deb822 file"),
    pytest.param({"sources.list.d/debian.sources": SECURITY_FIRST}, "http://mirror.example.org/debian", "trixie",
                 id="security stanza first, trailing slash"),
    pytest.param({"sources.list": "deb http://apt-cache.lan:3142/deb.debian.org/debian bookworm main\n"},
                 "http://apt-cache.lan:3142/deb.debian.org/debian", "bookworm",
                 id="a caching proxy in the one-line form"),
    pytest.param({"sources.list": "deb [signed-by=/usr/share/keyrings/k.gpg] "
                                  "http://security.debian.org/debian-security bookworm-security main\n"
                                  "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] "
                                  "https://ftp.example.net/pub/debian/ bookworm main non-free\n"},
                 "https://ftp.example.net/pub/debian", "bookworm", id="options in brackets, security line first"),
    # apt reads sources.list first, then sources.list.d's files in the order of their names.
    pytest.param({"sources.list": "deb https://download.docker.com/linux/debian bookworm stable\n",
                  "sources.list.d/nodesource.sources": NODESOURCE,
                  "sources.list.d/site-mirror.list": "deb http://ftp.de.debian.org/debian bookworm main\n"},
                 "http://ftp.de.debian.org/debian", "bookworm",
                 id="third-party repositories first: Docker's (one-line) and Node's (deb822)"),
    pytest.param({"sources.list.d/debian.sources": DISABLED_THEN_ENABLED}, "http://new.example.org/debian", "bookworm",
                 id="a disabled stanza is passed over"),
    pytest.param({"sources.list": "# deb http://old.example.org/debian bookworm main\n"
                                  "deb http://kept.example.org/debian sid main # the one\n"},
                 "http://kept.example.org/debian", "sid", id="commented-out lines are passed over"),
    pytest.param({"sources.list.d/src.sources": SOURCE_ONLY}, DEFAULT, HERE, id="sources only: nothing fits"),
    pytest.param({"sources.list": "deb http://archive.ubuntu.com/ubuntu jammy main\n"}, DEFAULT, HERE,
                 id="another distribution's suites: nothing fits"),
    pytest.param({}, DEFAULT, HERE, id="no sources at all"),
]


@pytest.mark.parametrize("files, uri, release", ROWS)
def test_archive_and_release(source, case_dir, files, uri, release):
    (case_dir / "sources.list.d").mkdir()
    for name, text in files.items():
        (case_dir / name).write_text(text)
    found = [subprocess.run([source / "tools/debian-mirror", *options, case_dir], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=30) for options in ([], ["--suite"])]
    assert [(done.returncode, done.stdout.strip()) for done in found] == [(0, uri), (0, release)]
