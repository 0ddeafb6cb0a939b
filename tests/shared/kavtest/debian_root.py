"""Minimal Debian roots for the checks that build or install in a Debian
system other than this machine's own: made once with debootstrap from the
archive this machine's apt uses (tools/debian-mirror), kept as a tarball in a
cache folder, and unpacked afresh for every run, so that nothing one run
installs can help the next but the downloads kept beside it."""

import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from kavtest.processes import CheckFailed
from kavtest.source_tree import SOURCE

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What every run keeps in the cache and mounts into its root.
APT_CACHES = {"apt-archives": "/var/cache/apt/archives", "apt-lists": "/var/lib/apt/lists"}


def debian_mirror(*options):
    """The Debian archive of this machine's apt sources (or with --suite its
    release), so that a root comes through the same mirror or proxy as
    everything else here."""
    return subprocess.run([str(SOURCE / "tools/debian-mirror"), *options], stdout=subprocess.PIPE,
                          text=True, check=True).stdout.strip()


def is_unstable(suite):
    return suite in ("sid", "unstable")


def minimal_root_tarball(cache, suite, mirror, log):
    """The cached minimal root of suite, made on first use."""
    tarball = cache / f"{suite}-minbase.tar"
    if tarball.is_file():
        return tarball
    cache.mkdir(parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(prefix="debootstrap-", dir=cache))
    try:
        log(f"debootstrap --variant=minbase {suite} {mirror} (once; kept as {tarball})")
        started = time.monotonic()
        made = subprocess.run(["debootstrap", "--variant=minbase", suite, str(staging), mirror],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if made.returncode != 0:
            raise CheckFailed(f"debootstrap {suite} failed with {made.returncode}:\n{made.stdout[-3000:]}")
        partial = tarball.with_suffix(".tar.partial")
        subprocess.run(["tar", "-C", str(staging), "-cf", str(partial), "."], check=True)
        partial.rename(tarball)
        log(f"minimal {suite} root made in {time.monotonic() - started:.0f} s")
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return tarball


def unpack_root(cache, workdir, suite, mirror, log, sources=None, kept=()):
    """A new copy of the minimal root in workdir/root. Its apt takes sources
    (deb822 text), or without them the suite from the mirror. kept names
    further cache folders the root will mount."""
    root = Path(workdir) / "root"
    root.mkdir()
    subprocess.run(["tar", "-C", str(root), "-xf", str(minimal_root_tarball(cache, suite, mirror, log))],
                   check=True)
    # The tarball's top folder came from a private temporary one; as the
    # root's / it must let every user through (sway runs as nobody).
    root.chmod(0o755)
    if sources is None:
        sources = (f"Types: deb\nURIs: {mirror}\nSuites: {suite}\nComponents: main\n"
                   "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
    (root / "etc/apt/sources.list").unlink(missing_ok=True)
    (root / "etc/apt/sources.list.d/debian.sources").write_text(sources)
    if is_unstable(suite):
        # A mirror's copy of unstable may carry a Release file past its date.
        (root / "etc/apt/apt.conf.d/90kav-valid-until").write_text('Acquire::Check-Valid-Until "false";\n')
    shutil.copy("/etc/resolv.conf", root / "etc/resolv.conf")
    for folder in APT_CACHES:
        (cache / folder / "partial").mkdir(parents=True, exist_ok=True)
    for folder in kept:
        (cache / folder).mkdir(parents=True, exist_ok=True)
    return root


def in_root(root, cache, kept=None, with_sys=False):
    """A prefix that runs a command inside the root, in a mount namespace of
    its own so that nothing mounted for it outlives it. kept maps further
    cache folders to where the root sees them."""
    mounts = ['mount -t proc proc "$0/proc"', 'mount --rbind /dev "$0/dev"']
    if with_sys:
        mounts.append('mount --rbind /sys "$0/sys"')
    for folder, inside in {**APT_CACHES, **(kept or {})}.items():
        mounts.append(f'mkdir -p "$0{inside}" && mount --bind "$1/{folder}" "$0{inside}"')
    script = " && ".join(mounts + ['shift && exec chroot "$0" "$@"'])
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, str(root), str(cache)]
