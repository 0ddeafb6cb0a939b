"""Checks a tree made by `cmake --install --prefix STAGE`. Run with pytest
(tests/packaging/conftest.py), a part at a time (its class):

    check_installed.py::TestLayout    --stage STAGE --app-id ID
    check_installed.py::TestDesktop   --stage STAGE --app-id ID
    check_installed.py::TestMetainfo  --stage STAGE --app-id ID --project-version VERSION
    check_installed.py::TestDocs      --stage STAGE --app-id ID --project-version VERSION --licence LICENSE

TestLayout:   exactly the files a user's machine should get, the program executable.
TestDesktop:  desktop-file-validate passes, and the entry points at the installed
              program and icons.
TestMetainfo: appstreamcli validate --no-net passes, and the metainfo agrees with
              the desktop entry and with the project's version.
TestDocs:     the manual page reads without a warning, the changelog is Debian's
              format at the project's version, and the copyright file is Debian's
              machine-readable format carrying the text of LICENSE.
"""

import configparser
import email.utils
import gzip
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest
from PIL import Image, UnidentifiedImageError


def run_shown(argv):
    """Runs a validator and shows its output: (exit status, output)."""
    proc = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    out = (proc.stdout + proc.stderr).strip()
    print(f"$ {' '.join(argv)}\n{out}\n(exit {proc.returncode})", flush=True)
    return proc.returncode, out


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


def installed(path):
    assert path.is_file(), f"{path} is not installed"
    return path


def read_desktop(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    parser.read(installed(path), encoding="utf-8")
    return parser["Desktop Entry"]


@pytest.fixture(scope="module")
def entry(stage, app_id):
    return read_desktop(stage / f"share/applications/{app_id}.desktop")


@pytest.fixture(scope="module")
def metainfo_path(stage, app_id):
    return stage / f"share/metainfo/{app_id}.metainfo.xml"


@pytest.fixture(scope="module")
def component(metainfo_path):
    return ET.parse(installed(metainfo_path)).getroot()


# ------------------------------------------------------------------ layout --

class TestLayout:
    def test_every_expected_file_is_installed(self, stage, app_id):
        found = {str(p.relative_to(stage)) for p in stage.rglob("*") if p.is_file() or p.is_symlink()}
        missing = expected_files(app_id) - found
        assert not missing, f"missing: {sorted(missing)}"

    def test_nothing_else_is_installed(self, stage, app_id):
        found = {str(p.relative_to(stage)) for p in stage.rglob("*") if p.is_file() or p.is_symlink()}
        extra = found - expected_files(app_id)
        assert not extra, f"not expected: {sorted(extra)}"

    def test_the_program_is_an_executable_elf_binary(self, stage):
        exe = installed(stage / "bin/kav-rezidavez")
        assert os.access(exe, os.X_OK), f"{exe} is not executable: mode {exe.stat().st_mode:o}"
        head = exe.read_bytes()[:4]
        assert head == b"\x7fELF", f"{exe} starts with {head!r}, no ELF binary"

    @pytest.mark.parametrize("size", [16, 32])
    def test_the_png_icon_has_its_size(self, stage, app_id, size):
        path = installed(stage / f"share/icons/hicolor/{size}x{size}/apps/{app_id}.png")
        try:
            with Image.open(path) as image:
                got = (image.format, image.size)
        except UnidentifiedImageError:
            got = None
        assert got == ("PNG", (size, size)), f"{path.relative_to(stage)}: (format, size) {got}"

    def test_the_scalable_icon_is_svg(self, stage, app_id):
        path = installed(stage / f"share/icons/hicolor/scalable/apps/{app_id}.svg")
        tag = ET.parse(path).getroot().tag
        assert tag == "{http://www.w3.org/2000/svg}svg", f"root element {tag}"


# ------------------------------------------------------------ desktop entry --

class TestDesktop:
    def test_desktop_file_validate_passes_without_findings(self, stage, app_id):
        code, out = run_shown(["desktop-file-validate", str(installed(stage / f"share/applications/{app_id}.desktop"))])
        assert code == 0, f"desktop-file-validate: exit {code}: {out}"
        # It exits 0 on hints; hints still mean something is off.
        assert not out, f"desktop-file-validate's findings: {out}"

    @pytest.mark.parametrize("key, value", [
        ("Type", "Application"),
        ("Name", "KAV Rezidavez"),
        ("Terminal", "false"),
    ])
    def test_the_entry_has(self, entry, key, value):
        assert entry.get(key) == value, f"{key}={entry.get(key)!r}, wanted {value!r}"

    def test_the_comment_says_what_the_program_shows(self, entry):
        comment = entry.get("Comment", "")
        assert "stereoscopic" in comment.lower() and "animation" in comment.lower(), f"Comment={comment!r}"

    def test_startup_wm_class_ties_the_window_to_the_entry(self, entry):
        # The window's real class is compared with this by the run of the package.
        assert entry.get("StartupWMClass"), f"StartupWMClass={entry.get('StartupWMClass')!r}"

    def test_the_categories_hold_graphics_and_viewer(self, entry):
        cats = [c for c in entry.get("Categories", "").split(";") if c]
        assert {"Graphics", "Viewer"} <= set(cats), f"Categories: {cats}"

    def test_exec_names_the_installed_program(self, stage, entry):
        words = entry.get("Exec", "").split()
        assert words and (stage / "bin" / words[0]).is_file(), f"Exec={entry.get('Exec')!r}"

    def test_the_icon_is_a_theme_name(self, entry):
        icon = entry.get("Icon", "")
        assert icon and "/" not in icon and not icon.endswith((".png", ".svg", ".xpm")), \
            f"Icon={icon!r}, wanted a theme name, not a path or file name"

    @pytest.mark.parametrize("sub, ext", [("16x16", "png"), ("32x32", "png"), ("scalable", "svg")])
    def test_the_icon_has_an_image_in_the_hicolor_theme(self, stage, entry, sub, ext):
        path = stage / f"share/icons/hicolor/{sub}/apps/{entry.get('Icon', '')}.{ext}"
        assert path.is_file(), f"Icon={entry.get('Icon')!r}: no {path.relative_to(stage)}"


# ----------------------------------------------------------------- metainfo --

class TestMetainfo:
    def test_appstreamcli_finds_only_what_the_metainfo_keeps_on_purpose(self, metainfo_path):
        # --strict fails on warnings and infos too; pedantic notes are only shown.
        code, out = run_shown(["appstreamcli", "validate", "--no-net", "--strict", str(installed(metainfo_path))])
        if code == 0:
            return
        findings = FINDING.findall(out)
        assert findings, f"appstreamcli failed (exit {code}) and named no finding: {out}"
        for _, tag in findings:
            if tag in ACCEPTED_FINDINGS:
                print(f"accepted: {tag} ({ACCEPTED_FINDINGS[tag]})", flush=True)
        others = [f"{severity}: {tag}" for severity, tag in findings if tag not in ACCEPTED_FINDINGS]
        assert not others, f"appstreamcli's findings: {others}"

    def test_a_desktop_application_component(self, component):
        assert (component.tag, component.get("type")) == ("component", "desktop-application"), \
            f"<{component.tag} type={component.get('type')!r}>"

    def test_the_id_is_the_app_id(self, component, app_id):
        assert component.findtext("id") == app_id, f"<id> {component.findtext('id')!r}, wanted {app_id!r}"

    @pytest.mark.parametrize("tag", ["name", "summary", "metadata_license"])
    def test_is_there_and_not_empty(self, component, tag):
        assert (component.findtext(tag) or "").strip(), f"<{tag}> {component.findtext(tag)!r}"

    def test_the_description_has_a_paragraph(self, component):
        assert component.find("description/p") is not None, "no <description><p>"

    def test_launchable_names_the_installed_desktop_entry(self, stage, component, app_id):
        launch = component.find("launchable")
        seen = None if launch is None else (launch.get("type"), launch.text)
        assert seen == ("desktop-id", f"{app_id}.desktop"), f"<launchable> (type, text) {seen}"
        assert (stage / "share/applications" / launch.text).is_file(), f"{launch.text} is not installed"

    def test_the_project_licence_is_mit(self, component):
        licence = component.findtext("project_license")
        assert licence == "MIT", f"<project_license> {licence!r}"

    def test_it_names_no_web_address(self, metainfo_path):
        # The project has no public home yet: no address may send a user nowhere.
        found = re.findall(r"https?://\S*", metainfo_path.read_text(encoding="utf-8"))
        assert not found, f"addresses: {found}"

    def test_it_has_a_content_rating(self, component):
        assert component.find("content_rating") is not None, "no <content_rating>"

    def test_the_newest_release_is_the_projects_with_a_date(self, component, project_version):
        releases = component.findall("releases/release")
        assert releases, "no <release>"
        assert releases[0].get("version") == project_version, \
            f"newest release {releases[0].get('version')!r}, wanted {project_version!r}"
        assert releases[0].get("date"), f"the newest release has no date: {releases[0].attrib}"

    def test_each_binary_it_provides_is_installed(self, stage, component):
        missing = [b.text for b in component.findall("provides/binary") if not (stage / "bin" / b.text).is_file()]
        assert not missing, f"provided but not installed: {missing}"

    def test_its_name_is_the_desktop_entrys(self, component, entry):
        assert component.findtext("name") == entry.get("Name"), \
            f"metainfo <name> {component.findtext('name')!r}, desktop Name {entry.get('Name')!r}"


# --------------------------------------------------------------------- docs --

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


@pytest.fixture(scope="module")
def manual(stage):
    """The manual page as man shows it: its exit status, text and warnings."""
    man = installed(stage / "share/man/man1/kav-rezidavez.1.gz")
    proc = subprocess.run(["man", "--warnings", "-l", str(man)], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
    print(f"$ man --warnings -l {man}: exit {proc.returncode}, {len(proc.stdout.splitlines())} lines", flush=True)
    return proc


@pytest.fixture(scope="module")
def changelog(stage):
    return changelog_head(installed(stage / "share/doc/kav-rezidavez/changelog.gz"))


@pytest.fixture(scope="module")
def copyright_paragraphs(stage):
    return dep5_paragraphs(installed(stage / "share/doc/kav-rezidavez/copyright").read_text(encoding="utf-8"))


class TestDocs:
    def test_man_reads_the_manual_page_without_a_warning(self, manual):
        assert manual.returncode == 0 and not manual.stderr.strip(), \
            f"man: exit {manual.returncode}: {manual.stderr.strip()}"

    @pytest.mark.parametrize("section", ["NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "POINTER", "EXIT STATUS",
                                         "ENVIRONMENT", "FILES"])
    def test_the_manual_page_has_the_section(self, manual, section):
        headings = re.findall(r"^\S.*$", manual.stdout, re.M)
        assert re.search(rf"^{section}$", manual.stdout, re.M), f"no {section}; its headings: {headings}"

    @pytest.mark.parametrize("variable", ["DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"])
    def test_the_manual_page_names(self, manual, variable):
        assert variable in manual.stdout, f"{variable} is not in its {len(manual.stdout.splitlines())} lines"

    def test_the_newest_changelog_entry_is_the_projects_version(self, changelog, project_version):
        entry, _, _ = changelog
        assert entry == ("kav-rezidavez", project_version), \
            f"newest entry (package, version) {entry}, wanted ('kav-rezidavez', {project_version!r})"

    def test_the_newest_changelog_entry_has_a_well_formed_signature_line(self, changelog):
        _, maintainer, _ = changelog
        assert maintainer, "no ' -- NAME <MAIL>  DATE' line in the newest entry"

    def test_the_newest_changelog_entry_has_the_date_of_the_metainfos_newest_release(self, changelog,
                                                                                      metainfo_path):
        # Software centres show the metainfo's releases: the same release, the same day.
        _, _, date = changelog
        release = ET.parse(installed(metainfo_path)).find("releases/release")
        released = None if release is None else release.get("date")
        assert date is not None and released == date, f"changelog {date}, metainfo {released}"

    def test_the_copyright_file_declares_debians_machine_readable_format(self, copyright_paragraphs):
        header = copyright_paragraphs[0] if copyright_paragraphs else {}
        wanted = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"
        assert header.get("Format", "").startswith(wanted), f"Format: {header.get('Format')!r}"

    def test_the_copyright_file_puts_every_file_under_expat(self, copyright_paragraphs):
        files = [p for p in copyright_paragraphs if p.get("Files") == "*"]
        seen = [(p.get("License"), p.get("Copyright")) for p in files]
        assert files and files[0].get("License") == "Expat" and files[0].get("Copyright"), \
            f"Files: * paragraphs (License, Copyright): {seen}"

    def test_the_copyright_files_licence_text_is_the_text_of_license(self, copyright_paragraphs, licence):
        texts = [p["License"] for p in copyright_paragraphs
                 if "Files" not in p and p.get("License", "").startswith("Expat\n")]
        wanted = licence.read_text(encoding="utf-8")
        wanted = wanted[wanted.index("Permission is hereby granted"):]

        def squash(text):
            return " ".join(text.split())
        assert texts, "no stand-alone License: Expat paragraph with its text"
        got = squash(texts[0].partition("\n")[2])
        assert got == squash(wanted), f"its text: {got[:200]!r}..., LICENSE's: {squash(wanted)[:200]!r}..."
