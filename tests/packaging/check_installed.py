#!/usr/bin/env python3
"""Checks a tree made by `cmake --install --prefix ROOT`.

    check_installed.py layout   ROOT APP_ID
    check_installed.py desktop  ROOT APP_ID
    check_installed.py metainfo ROOT APP_ID VERSION
    check_installed.py docs     ROOT APP_ID VERSION LICENSE

layout:   exactly the files a user's machine should get, the program executable.
desktop:  desktop-file-validate passes, and the entry points at the installed
          program and icons.
metainfo: appstreamcli validate --no-net passes, and the metainfo agrees with
          the desktop entry and with the project's version.
docs:     the manual page reads without a warning, the changelog is Debian's
          format at the project's version, and the copyright file is Debian's
          machine-readable format carrying the text of LICENSE.
"""

import configparser
import email.utils
import gzip
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

from PIL import Image, UnidentifiedImageError

from kavtest.checks import Checks

# Named after the part checked, in main.
checks = Checks("installed")


def run_shown(argv):
    """Runs a validator and shows its output: (exit status, output)."""
    proc = subprocess.run(argv, capture_output=True, text=True)
    out = (proc.stdout + proc.stderr).strip()
    print(f"$ {' '.join(argv)}\n{out}\n(exit {proc.returncode})")
    return proc.returncode, out


def run_validator(argv):
    """Runs a validator, shows its output, and fails on a non-zero exit."""
    code, out = run_shown(argv)
    checks.expect(code == 0, f"{argv[0]} passes", f"exit {code}")
    return out


# Findings of `appstreamcli validate --strict` that the metainfo keeps on
# purpose, each with the reason. Any other finding fails the check.
ACCEPTED_FINDINGS = {
    # AppStream 1.0 (Debian 13) would have a <developer> block, which 0.16
    # (Debian 12) does not know and fails as an unknown tag; both read
    # <developer_name>.
    "developer-name-tag-deprecated": "<developer_name> is the element AppStream 0.16 and 1.0 both read",
    "developer-info-missing": "<developer_name> is the element AppStream 0.16 and 1.0 both read",
    "url-homepage-missing": "the project publishes no homepage to link to",
}
FINDING = re.compile(r"^([EWIP]): [^:\s]+:[^:\s]*: (\S+)", re.MULTILINE)


def appstream_strict(path):
    """appstreamcli's strict validation, passing where every finding is one
    the metainfo keeps on purpose (ACCEPTED_FINDINGS)."""
    code, out = run_shown(["appstreamcli", "validate", "--no-net", "--strict", str(path)])
    if code == 0:
        return
    findings = FINDING.findall(out)
    checks.expect(findings, "appstreamcli names what it finds", f"exit {code}")
    for severity, tag in findings:
        if tag in ACCEPTED_FINDINGS:
            print(f"accepted: {tag} ({ACCEPTED_FINDINGS[tag]})")
        else:
            checks.fail("appstreamcli finds only what the metainfo keeps on purpose", f"{severity}: {tag}")


def expected_files(app_id):
    icons = "share/icons/hicolor"
    return {
        "bin/kav-rezidavez",
        f"share/applications/{app_id}.desktop",
        f"share/metainfo/{app_id}.metainfo.xml",
        f"{icons}/16x16/apps/{app_id}.png",
        f"{icons}/32x32/apps/{app_id}.png",
        f"{icons}/scalable/apps/{app_id}.svg",
        "share/man/man1/kav-rezidavez.1.gz",
        "share/doc/kav-rezidavez/changelog.gz",
        "share/doc/kav-rezidavez/copyright",
    }


def png_size(path):
    """Width and height of a PNG file; None for another kind of file."""
    try:
        with Image.open(path) as image:
            return image.size if image.format == "PNG" else None
    except UnidentifiedImageError:
        return None


def layout(root, app_id):
    found = {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}
    want = expected_files(app_id)
    checks.expect(not (want - found), "every expected file is installed", f"missing: {sorted(want - found)}")
    checks.expect(not (found - want), "nothing else is installed", f"not expected: {sorted(found - want)}")
    exe = root / "bin/kav-rezidavez"
    if exe.is_file():
        checks.expect(os.access(exe, os.X_OK), "bin/kav-rezidavez is executable")
        checks.expect(exe.read_bytes()[:4] == b"\x7fELF", "bin/kav-rezidavez is an ELF binary")
    for size in (16, 32):
        p = root / f"share/icons/hicolor/{size}x{size}/apps/{app_id}.png"
        if p.is_file():
            got = png_size(p)
            checks.expect(got == (size, size), f"{p.relative_to(root)} is a {size}x{size} PNG", f"size {got}")
    svg = root / f"share/icons/hicolor/scalable/apps/{app_id}.svg"
    if svg.is_file():
        checks.expect(ET.parse(svg).getroot().tag == "{http://www.w3.org/2000/svg}svg", "the scalable icon is SVG")


def read_desktop(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def desktop(root, app_id):
    path = root / f"share/applications/{app_id}.desktop"
    if not checks.expect(path.is_file(), f"{path} is installed"):
        return
    out = run_validator(["desktop-file-validate", str(path)])
    # It exits 0 on hints; hints still mean something is off.
    checks.expect(not out, "desktop-file-validate prints no findings")

    entry = read_desktop(path)
    checks.expect(entry.get("Type") == "Application", "Type is Application", repr(entry.get("Type")))
    checks.expect(entry.get("Name") == "KAV Rezidavez", "Name is KAV Rezidavez", repr(entry.get("Name")))
    comment = entry.get("Comment", "")
    checks.expect("stereoscopic" in comment.lower() and "animation" in comment.lower(),
                  "Comment says what the program shows", repr(comment))
    checks.expect(entry.get("Terminal") == "false", "Terminal is false", repr(entry.get("Terminal")))
    # The window's real class is compared with this by the run of the package.
    checks.expect(entry.get("StartupWMClass"), "StartupWMClass ties the window to this entry")
    cats = [c for c in entry.get("Categories", "").split(";") if c]
    checks.expect({"Graphics", "Viewer"} <= set(cats), "Categories hold Graphics and Viewer", str(cats))

    exec_words = entry.get("Exec", "").split()
    checks.expect(exec_words and (root / "bin" / exec_words[0]).is_file(), "Exec names the installed program",
                  repr(entry.get("Exec")))
    icon = entry.get("Icon", "")
    checks.expect(icon and "/" not in icon and not icon.endswith((".png", ".svg", ".xpm")),
                  "Icon is a theme name, not a path or file name", repr(icon))
    for sub, ext in (("16x16", "png"), ("32x32", "png"), ("scalable", "svg")):
        checks.expect((root / f"share/icons/hicolor/{sub}/apps/{icon}.{ext}").is_file(),
                      f"Icon {icon!r} has a {sub} image in the hicolor theme")


def metainfo(root, app_id, version):
    path = root / f"share/metainfo/{app_id}.metainfo.xml"
    if not checks.expect(path.is_file(), f"{path} is installed"):
        return
    # --strict fails on warnings and infos too; pedantic notes are only shown.
    appstream_strict(path)

    comp = ET.parse(path).getroot()
    checks.expect(comp.tag == "component" and comp.get("type") == "desktop-application",
                  "a desktop-application component")
    checks.expect(comp.findtext("id") == app_id, f"id is {app_id}", repr(comp.findtext("id")))
    for tag in ("name", "summary", "metadata_license"):
        checks.expect((comp.findtext(tag) or "").strip(), f"<{tag}> is there and not empty")
    checks.expect(comp.find("description/p") is not None, "<description> has a paragraph")

    launch = comp.find("launchable")
    checks.expect(launch is not None and launch.get("type") == "desktop-id"
                  and launch.text == f"{app_id}.desktop"
                  and (root / "share/applications" / launch.text).is_file(),
                  "launchable names the installed desktop entry")

    checks.expect(comp.findtext("project_license") == "MIT", "project_license is MIT")
    # The project has no public home yet: no address may send a user nowhere.
    text = path.read_text(encoding="utf-8")
    checks.expect(not re.search(r"https?://", text), "the metainfo names no web address")
    checks.expect(comp.find("content_rating") is not None, "a content rating")

    releases = comp.findall("releases/release")
    checks.expect(releases, "a release")
    if releases:
        checks.expect(releases[0].get("version") == version, f"the newest release is the project's {version}",
                      repr(releases[0].get("version")))
        checks.expect(releases[0].get("date"), "the newest release has a date")

    binaries = [b.text for b in comp.findall("provides/binary")]
    for b in binaries:
        checks.expect((root / "bin" / b).is_file(), f"provides binary {b!r}, which is installed")

    entry = read_desktop(root / f"share/applications/{app_id}.desktop")
    checks.expect(comp.findtext("name") == entry.get("Name"), "metainfo name and desktop Name agree")


def changelog_head(path):
    """The package, version and maintainer of the newest changelog entry."""
    lines = gzip.decompress(path.read_bytes()).decode("utf-8").splitlines()
    head = re.fullmatch(r"(\S+) \((\S+)\) \S+; urgency=\w+", lines[0]) if lines else None
    trailer = next((line for line in lines if line.startswith(" -- ")), "")
    signed = re.fullmatch(r" -- (.+ <[^>]+>)  (\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})", trailer)
    date = email.utils.parsedate_to_datetime(signed.group(2)).date().isoformat() if signed else None
    return (head.group(1), head.group(2)) if head else None, signed.group(1) if signed else None, date


def dep5_paragraphs(text):
    paragraphs, fields, key = [], {}, None
    for line in text.splitlines() + [""]:
        if not line.strip():
            if fields:
                paragraphs.append(fields)
            fields, key = {}, None
        elif line[0] in " \t":
            fields[key] += "\n" + ("" if line.strip() == "." else line[1:])
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return paragraphs


def docs(root, app_id, version, licence):
    man = root / "share/man/man1/kav-rezidavez.1.gz"
    if checks.expect(man.is_file(), "the manual page is installed"):
        proc = subprocess.run(["man", "--warnings", "-l", str(man)], capture_output=True, text=True,
                              env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
        print(f"$ man --warnings -l {man}: exit {proc.returncode}, {len(proc.stdout.splitlines())} lines")
        checks.expect(proc.returncode == 0 and not proc.stderr.strip(), "man reads it without a warning",
                      proc.stderr.strip())
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "POINTER", "EXIT STATUS",
                        "ENVIRONMENT", "FILES"):
            checks.expect(re.search(rf"^{section}$", proc.stdout, re.M), f"the manual page has a {section} section")
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"):
            checks.expect(variable in proc.stdout, f"the manual page names {variable}")

    doc = root / "share/doc/kav-rezidavez"
    if checks.expect((doc / "changelog.gz").is_file(), "the changelog is installed"):
        entry, maintainer, date = changelog_head(doc / "changelog.gz")
        checks.expect(entry == ("kav-rezidavez", version), f"the newest changelog entry is {version}", str(entry))
        checks.expect(maintainer, "the newest changelog entry has a well-formed signature line")
        # Software centres show the metainfo's releases: the same release, the same day.
        release = ET.parse(root / f"share/metainfo/{app_id}.metainfo.xml").find("releases/release")
        checks.expect(release is not None and release.get("date") == date,
                      "the newest changelog entry and the metainfo's newest release have the same date",
                      f"{date} and {None if release is None else release.get('date')}")

    if checks.expect((doc / "copyright").is_file(), "the copyright file is installed"):
        paragraphs = dep5_paragraphs((doc / "copyright").read_text(encoding="utf-8"))
        header = paragraphs[0] if paragraphs else {}
        checks.expect(header.get("Format", "").startswith(
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"),
            "the copyright file declares Debian's machine-readable format")
        files = [p for p in paragraphs if p.get("Files") == "*"]
        checks.expect(files and files[0].get("License") == "Expat" and files[0].get("Copyright"),
                      "a Files: * paragraph under the Expat (MIT) licence with a copyright")
        texts = [p["License"] for p in paragraphs if "Files" not in p and p.get("License", "").startswith("Expat\n")]
        wanted = licence.read_text(encoding="utf-8")
        wanted = wanted[wanted.index("Permission is hereby granted"):]

        def squash(text):
            return " ".join(text.split())
        checks.expect(texts and squash(texts[0].partition("\n")[2]) == squash(wanted),
                      "the copyright file's licence text is the text of LICENSE")


def main():
    what, root, app_id, *rest = sys.argv[1:]
    root = Path(root)
    checks.name = f"installed {what}"
    {"layout": lambda: layout(root, app_id),
     "desktop": lambda: desktop(root, app_id),
     "metainfo": lambda: metainfo(root, app_id, rest[0]),
     "docs": lambda: docs(root, app_id, rest[0], Path(rest[1]))}[what]()
    sys.exit(checks.finish())


if __name__ == "__main__":
    main()
