"""A copy of the source tree for a check to build or run from as a new user
would: what a clone holds, with the working tree's edits, so that what is
checked is what is being changed. A git work tree gives its tracked files when
git is here; sources unpacked from a release tarball, or a machine without
git, give every file but build trees and the repository itself."""

import os
import shutil
import subprocess
from pathlib import Path

# The source tree these checks belong to.
SOURCE = Path(__file__).resolve().parents[3]


def files(source):
    """The files of the source tree, relative to it."""
    source = Path(source)
    if (source / ".git").exists() and shutil.which("git"):
        tracked = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], stdout=subprocess.PIPE,
                                 check=True).stdout.split(b"\0")
        return [Path(os.fsdecode(name)) for name in tracked if name]
    found = []
    for folder, subfolders, names in os.walk(source):
        # Nothing a build here made may stand in for what is built from the copy.
        subfolders[:] = [s for s in subfolders if s != ".git"
                         and not (Path(folder, s) / "CMakeCache.txt").is_file()]
        found += [Path(folder, name).relative_to(source) for name in names if name != ".git"]
    return found


def copy(source, destination):
    """Copies the source tree's files into destination, links as links."""
    destination = Path(destination)
    for name in files(source):
        origin, target = Path(source) / name, destination / name
        if not os.path.lexists(origin):
            continue  # tracked, but deleted in the working tree
        target.parent.mkdir(parents=True, exist_ok=True)
        if origin.is_symlink():
            target.symlink_to(os.readlink(origin))
        else:
            shutil.copy2(origin, target)
    return destination
