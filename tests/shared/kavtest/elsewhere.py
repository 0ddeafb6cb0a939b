"""The set-up checks' way of playing a user of another distribution: a PATH
without apt-get, dpkg or sudo, commands run with exactly the environment
given, and the names tools/install-deps lists as missing."""

import os
import subprocess

# What another distribution lacks; sudo too, so that nothing can ask for root.
NOT_ELSEWHERE = {"apt", "apt-get", "apt-cache", "dpkg", "dpkg-query", "sudo"}
# Nothing in the cases may wait for a person.
QUIET_ENV = {"DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}


def make_path(folder, leave_out):
    """A folder of links to every command on this PATH but those left out,
    readable by anyone (one case runs as nobody)."""
    folder.mkdir(parents=True)
    dirs = os.environ.get("PATH", "").split(os.pathsep) + ["/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"]
    for d in dirs:
        if not d or not os.path.isdir(d):
            continue
        for entry in os.scandir(d):
            link = folder / entry.name
            if entry.name in leave_out or os.path.lexists(link):
                continue
            try:
                if entry.is_file() and os.access(entry.path, os.X_OK):
                    link.symlink_to(entry.path)
            except OSError:
                continue
    folder.chmod(0o755)
    return str(folder)


def run(argv, env, cwd=None, timeout=60, as_nobody=False):
    """Runs argv with exactly env (plus the quiet settings); returns the exit
    status and everything it printed."""
    if as_nobody:
        argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + argv
    proc = subprocess.run(argv, env={**QUIET_ENV, **env}, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return proc.returncode, proc.stdout.decode(errors="replace")


def listed(output):
    """The Debian names in install-deps' list of what is missing."""
    return {line.split()[0] for line in output.splitlines() if line.startswith("  ") and line.strip()}
