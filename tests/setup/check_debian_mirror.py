#!/usr/bin/env python3
"""tools/debian-mirror against apt configurations of machines as they are:
it must find the Debian archive a machine's apt uses and its release, in the
deb822 and the one-line forms, past security updates, third-party
repositories and disabled or commented-out entries.

    check_debian_mirror.py --source REPO --work DIR
"""

import subprocess
import sys
from pathlib import Path

from kavtest.checks import tool_table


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

# (what, {file under apt's folder: text}, the URI expected, the release expected)
ROWS = [
    ("Debian 12's own deb822 file", {"sources.list.d/debian.sources": BOOKWORM_SOURCES},
     "http://deb.debian.org/debian", "bookworm"),
    ("security stanza first, trailing slash", {"sources.list.d/debian.sources": SECURITY_FIRST},
     "http://mirror.example.org/debian", "trixie"),
    ("a caching proxy in the one-line form",
     {"sources.list": "deb http://apt-cache.lan:3142/deb.debian.org/debian bookworm main\n"},
     "http://apt-cache.lan:3142/deb.debian.org/debian", "bookworm"),
    ("options in brackets, security line first",
     {"sources.list": "deb [signed-by=/usr/share/keyrings/k.gpg] http://security.debian.org/debian-security "
                      "bookworm-security main\n"
                      "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] https://ftp.example.net/pub/debian/ "
                      "bookworm main non-free\n"},
     "https://ftp.example.net/pub/debian", "bookworm"),
    ("third-party repositories first: Node's (deb822) and Docker's (one-line)",
     {"sources.list.d/nodesource.sources": NODESOURCE,
      "sources.list.d/docker.list": "deb https://download.docker.com/linux/debian bookworm stable\n",
      "sources.list": "deb http://ftp.de.debian.org/debian bookworm main\n"},
     "http://ftp.de.debian.org/debian", "bookworm"),
    ("a disabled stanza is passed over", {"sources.list.d/debian.sources": DISABLED_THEN_ENABLED},
     "http://new.example.org/debian", "bookworm"),
    ("commented-out lines are passed over",
     {"sources.list": "# deb http://old.example.org/debian bookworm main\n"
                      "deb http://kept.example.org/debian sid main # the one\n"},
     "http://kept.example.org/debian", "sid"),
    ("sources only: nothing fits", {"sources.list.d/src.sources": SOURCE_ONLY}, DEFAULT, HERE),
    ("another distribution's suites: nothing fits",
     {"sources.list": "deb http://archive.ubuntu.com/ubuntu jammy main\n"}, DEFAULT, HERE),
    ("no sources at all", {}, DEFAULT, HERE),
]


def check_rows(source, work, checks):
    tool = str(source / "tools/debian-mirror")
    for number, (what, files, uri, release) in enumerate(ROWS):
        etc = work / f"apt-{number}"
        (etc / "sources.list.d").mkdir(parents=True)
        for name, text in files.items():
            (etc / name).write_text(text)
        for options, expected in (([], uri), (["--suite"], release)):
            done = subprocess.run([tool, *options, str(etc)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, timeout=30)
            found = done.stdout.strip()
            checks.expect(done.returncode == 0 and found == expected, f"{what}: {' '.join(options + [expected])}",
                          f"got exit {done.returncode}: {found}")


if __name__ == "__main__":
    sys.exit(tool_table("debian-mirror", check_rows))
