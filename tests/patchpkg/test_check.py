#!/usr/bin/env python3
"""patchpkg check and build: one row per finding, each with exactly the diagnostics
(severity, code, line) and the exit code it must give, the installer's texts for the
errors, the plan of a clean patch, findings on standard error and the plan on standard
output, one table of exit codes over every subcommand, and packages written by build
read back by zipfile and by patchpkg's own extract.
Usage: test_check.py PATCHPKG
       test_check.py --windows RUNNER... PATCHPKG.exe   (check only, through the runner)"""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

WINDOWS = sys.argv[1] == "--windows"
RUNNER = sys.argv[2:-1] if WINDOWS else []
PATCHPKG = sys.argv[-1]
STAMP = (2021, 6, 15, 10, 20, 30)
CODE = "{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}"
# Lines 1-5; commands start at line 6.
HEAD = f"Pelvaro 5.1\r\n{CODE}\r\n-----\r\nPelvaro 5.1\r\n5.1.3#Hotfix 3, printing fixes\r\n"
RENDER = "render.dll,<OSKELMAINDIR>\\Bin\r\n"
README = "readme.txt,<OSKELMAINDIR>\r\n"
FILES = {"render.dll": b"MZ render", "readme.txt": b"read me"}

MALFORMED = "Internal error in Patch command list !\nInstallation has failed."
MISMATCH = "Internal error in Patch command list (GUID list mismatch)!\nInstallation has failed."
UNKNOWN = "Internal error in Patch command list (Unknown Patch)!\nInstallation has failed."
CRITICAL = "Critical Error occured during installation !\n Installation has failed."
EXTRACTION = "Error during extraction (Patch.zip) !\nInstallation has failed."
NO_LIST = "Internal error: Patch command list does not exist !\nInstallation has failed."
EMPTY_COMMAND = "File:  OLD FILE COULD NOT BE DELETED !"
UPDATED = "File: {} successful updated !"
NOT_REPLACED = "File: <work folder>\\{0} -> {1}\\{0} COULD NOT BE REPLACED !"
CONFLICT = "VERSION CONFLICT !"
USAGE, NO_INPUT, CANT_CREATE = 64, 66, 73

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg, file=sys.stderr)


def member(name, data, attr=0x20, method=zipfile.ZIP_DEFLATED, date=STAMP):
    zi = zipfile.ZipInfo(name, date)
    zi.external_attr = attr
    zi.compress_type = method
    zi.create_system = 0
    return zi, data


def package(path, command_list, files=FILES, extra=()):
    """Patch.txt (bytes or str), the files, then any extra (ZipInfo, data) members."""
    with zipfile.ZipFile(path, "w") as z:
        if command_list is not None:
            z.writestr(*member("Patch.txt", command_list.encode("latin-1") if isinstance(command_list, str) else command_list))
        for name, data in files.items():
            z.writestr(*member(name, data))
        for zi, data in extra:
            z.writestr(zi, data)


def set_flag_bit0(path, name):
    """Marks an entry encrypted in both headers, as the reader requires them to agree."""
    data = bytearray(open(path, "rb").read())
    n = name.encode()
    for sig, flag_at, name_at in ((b"PK\x03\x04", 6, 30), (b"PK\x01\x02", 8, 46)):
        i = 0
        while (i := data.find(sig, i)) >= 0:
            if data[i + name_at:i + name_at + len(n)] == n:
                data[i + flag_at] |= 1
            i += 4
    open(path, "wb").write(data)


def flip_first_data_byte(path, name):
    data = bytearray(open(path, "rb").read())
    i = data.find(b"PK\x03\x04")
    while data[i + 30:i + 30 + len(name)] != name.encode():
        i = data.find(b"PK\x03\x04", i + 4)
    extra = data[i + 28] | (data[i + 29] << 8)
    data[i + 30 + len(name) + extra] ^= 0xFF
    open(path, "wb").write(data)


def run(*args, env=None):
    p = subprocess.run([*RUNNER, PATCHPKG, *args], capture_output=True, stdin=subprocess.DEVNULL,
                       env={**os.environ, **env} if env else None)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def check(path):
    """The exit code, the JSON report, and the findings and the plan as text."""
    rc, out, err = run("check", path, "--json")
    try:
        report = json.loads(out)
    except ValueError as e:
        fail(f"{path}: --json output does not parse ({e}): {out!r} {err!r}")
        return rc, None, "", ""
    if report.get("schemaVersion") != 1:
        fail(f"{path}: JSON without schemaVersion 1: {sorted(report)}")
    text_rc, plan, findings = run("check", path)
    if text_rc != rc:
        fail(f"{path}: text mode gave {text_rc}, --json {rc}")
    return rc, report, findings, plan


W, E = "warning", "error"

# name, command list, files, extra members, post-processing, expected exit code,
# expected (severity, code, line or None) in report order, expected notes of the errors
# (what the installer shows, exactly; empty where it shows nothing of its own)
ROWS = [
    ("clean", HEAD + RENDER + README, FILES, (), None, 0, [], []),
    ("clean, LF line ends, no final line end", (HEAD + RENDER + README).replace("\r\n", "\n").rstrip("\n"),
     FILES, (), None, 0, [], []),
    ("no separator line", f"Pelvaro 5.1\r\n{CODE}\r\n", FILES, (), None, 1, [(E, "malformed", 3)], [MALFORMED]),
    ("separator of four dashes: named at its own line", HEAD.replace("-----", "----") + RENDER + README, FILES, (),
     None, 1, [(E, "malformed", 3)], [MALFORMED]),
    ("saved as UTF-16, as PowerShell 5 writes it", (HEAD + RENDER + README).encode("utf-16"), FILES, (), None, 1,
     [(E, "utf16", 1)], [MALFORMED]),
    ("version name without its code", f"Pelvaro 5.0\r\n{CODE}\r\nPelvaro 5.1\r\n-----\r\nPelvaro 5.1\r\n5#x\r\n",
     FILES, (), None, 1, [(E, "guid-list-mismatch", 4)], [MISMATCH]),
    ("expected version not listed", HEAD.replace("\r\nPelvaro 5.1\r\n5.1.3", "\r\nPelvaro 5.2\r\n5.1.3") + RENDER + README,
     FILES, (), None, 1, [(E, "unknown-patch", 4)], [UNKNOWN]),
    ("patch version line without a version", HEAD.replace("5.1.3#", "#") + RENDER + README, FILES, (), None, 1,
     [(E, "malformed", 5)], [MALFORMED]),
    ("file ends before the patch version line", HEAD[: HEAD.index("5.1.3#")], FILES, (), None, 1,
     [(E, "malformed", 5)], [MALFORMED]),
    ("command whose file is not in the package", HEAD + RENDER + "gone.dll,<OSKELMAINDIR>\\Bin\r\n" + README, FILES,
     (), None, 1, [(E, "missing-file", 7)],
     ["File: <work folder>\\gone.dll -> <install folder>\\Bin\\gone.dll COULD NOT BE REPLACED !"]),
    ("blank command line", HEAD + RENDER + " \t\r\n" + README, FILES, (), None, 1, [(E, "blank-command", 7)],
     [""]),
    ("command without a comma", HEAD + "render.dll<OSKELMAINDIR>\\Bin\r\n" + README, FILES, (), None, 1,
     [(E, "missing-comma", 6)],
     ["File: <work folder>\\ -> <CSIDL_PROGRAMS folder>\\Bin\\ COULD NOT BE REPLACED !"]),
    ("empty command line", HEAD + RENDER + "\r\n" + README, FILES, (), None, 1, [(E, "blank-command", 7)],
     [EMPTY_COMMAND]),
    ("empty lines after the last command", HEAD + RENDER + README + "\r\n\r\n", FILES, (), None, 1,
     [(E, "trailing-empty-lines", 8)], [EMPTY_COMMAND]),
    ("UTF-8 signature before a table that still matches",
     f"\xef\xbb\xbfPelvaro 5.0\r\n{CODE}\r\n" + HEAD + RENDER + README, FILES, (), None, 2, [(W, "utf8-signature", 1)], []),
    ("UTF-8 signature hiding the expected version: the one cause", "\xef\xbb\xbf" + HEAD + RENDER + README, FILES,
     (), None, 1, [(E, "utf8-signature", 1)], [UNKNOWN]),
    ("carriage return inside a command", HEAD + RENDER.replace("\r\n", "\r\r\n") + README, FILES, (), None, 1,
     [(E, "stray-carriage-return", 6)], [""]),
    ("carriage return inside the patch version line", HEAD.replace("fixes\r\n", "fixes\r\r\n") + RENDER + README,
     FILES, (), None, 2, [(W, "stray-carriage-return", 5)], []),
    ("blanks around version names", HEAD.replace("Pelvaro 5.1", "Pelvaro 5.1 ") + RENDER + README, FILES, (),
     None, 2, [(W, "version-blanks", 1), (W, "version-blanks", 4)], []),
    ("expected version's product code without its braces", HEAD.replace(CODE, CODE[1:-1]) + RENDER + README, FILES,
     (), None, 1, [(E, "product-code-form", 2)], [CONFLICT]),
    ("another version's product code without its braces: never asked for",
     f"Pelvaro 5.0\r\n{CODE[1:-1]}\r\n" + HEAD + RENDER + README, FILES, (), None, 2, [(W, "product-code-form", 2)], []),
    ("miscased placeholder", HEAD + RENDER + "readme.txt,<OskelMainDir>\r\n", FILES, (), None, 1,
     [(E, "unknown-placeholder", 7)], [UPDATED.format("readme.txt")]),
    ("two misspelt placeholders", HEAD + "render.dll,<OSKELMAINDR>\\Bin\r\nreadme.txt,<OSKELMAINDR>\r\n", FILES, (),
     None, 1, [(E, "unknown-placeholder", 6), (E, "unknown-placeholder", 7)],
     [UPDATED.format("render.dll"), UPDATED.format("readme.txt")]),
    ("\"<\" not first", HEAD + "render.dll,X<OSKELMAINDIR>\\Bin\r\n" + README, FILES, (), None, 1,
     [(E, "placeholder-not-first", 6)], [UPDATED.format("render.dll")]),
    ("text after \">\" without a backslash: an invalid name", HEAD + "render.dll,<OSKELMAINDIR>Bin\r\n" + README, FILES,
     (), None, 1, [(E, "placeholder-without-backslash", 6)],
     [NOT_REPLACED.format("render.dll", "<install folder>\\<OSKELMAINDIR>Bin")]),
    ("text after \">\" without a backslash, one further on: misplaced",
     HEAD + "render.dll,<OSKELMAINDIR>Bin\\Sub\r\n" + README, FILES, (), None, 1,
     [(E, "placeholder-without-backslash", 6)], [UPDATED.format("render.dll")]),
    ("same file named twice: moved already", HEAD + RENDER + README + "render.dll,< OSKELMAINDIR >\\\\Bin\\\r\n",
     FILES, (), None, 1, [(E, "file-named-twice", 8)],
     [NOT_REPLACED.format("render.dll", "<install folder>\\Bin")]),
    ("two files to one destination", HEAD + RENDER + README + "Bin\\render.dll,<OSKELMAINDIR>\r\n",
     {**FILES, "Bin/render.dll": b"r"}, (), None, 2, [(W, "duplicate-destination", 8)], []),
    ("command that names a folder (its files are not unused)", HEAD + RENDER + README + "Plugins,<OSKELMAINDIR>\r\n",
     {**FILES, "Plugins/a.dll": b"a", "Plugins/Sub/b.dll": b"b"}, (), None, 2, [(W, "folder-command", 8)], []),
    ("entry no command names", HEAD + RENDER + README, {**FILES, "extra.dll": b"x"}, (), None, 2,
     [(W, "unused-entry", None)], []),
    ("fixed destination path", HEAD + "render.dll,C:\\Pelvaro\\Bin\r\n" + README, FILES, (), None, 2,
     [(W, "destination-without-placeholder", 6)], []),
    ("read-only entry", HEAD + RENDER + README + "fonts.ttf,<CSIDL_FONTS>\r\n", FILES,
     (member("fonts.ttf", b"font", attr=0x21),), None, 2, [(W, "read-only-entry", None)], []),
    # Byte 0x82 is e-acute in code page 437, which the command list writes as 0xE9: the
    # same name only where the user's OEM code page agrees. One finding for both sides.
    ("name outside ASCII, stored in code page 437", HEAD + RENDER + README + "caf\xe9.dll,<OSKELMAINDIR>\\Bin\r\n",
     FILES, (), "cp437-name", 1, [(E, "non-ascii-name", 8)], [NOT_REPLACED.format("café.dll", "<install folder>\\Bin")]),
    # As editors and zipfile write it: UTF-8 on both sides, which never matches.
    ("name outside ASCII, as UTF-8", (HEAD + RENDER + README + "café.dll,<OSKELMAINDIR>\\Bin\r\n").encode(),
     {**FILES, "café.dll": b"c"}, (), None, 1, [(E, "non-ascii-name", 8)],
     [NOT_REPLACED.format("cafÃ©.dll", "<install folder>\\Bin")]),
    ("entry outside ASCII that no command names", HEAD + RENDER + README, {**FILES, "naïve.txt": b"n"}, (), None, 2,
     [(W, "non-ascii-name", None)], []),
    # Windows compares names without regard to case: one file in the work folder.
    ("names that differ only in case", HEAD + RENDER + README, {**FILES, "README.TXT": b"other"}, (), None, 1,
     [(E, "names-collide", None)], [""]),
    # A drive before a command's file name is kept: the path below the work folder names
    # nothing (the extraction strips it from an entry's name, the command keeps it).
    *[(f"file name with the drive {drive!r}", HEAD + RENDER.replace("render.dll", drive + "render.dll", 1) + README,
       FILES, (), None, 1, [(E, "drive-in-name", 6), (W, "unused-entry", None)],
       [NOT_REPLACED.format(drive + "render.dll", "<install folder>\\Bin")])
      for drive in ("C:\\", "X:\\", "C:")],
    # Names no folder can have on Windows, each refused where the installer meets it.
    *[(f"destination folder {folder!r}", HEAD + f"render.dll,<OSKELMAINDIR>\\{folder}\r\n" + README, FILES, (),
       None, 1, [(E, "invalid-destination", 6)], [NOT_REPLACED.format("render.dll", f"<install folder>\\{folder}")])
      for folder in ("B|n", "B*n", 'B"n', "B:n", "B?n", "CON", "Bin\\nul.txt", "e" * 256, "\\".join(["d" * 50] * 5),
                     "Bin \\Sub", "Bin..")],
    ("destination folders of ordinary names, one with \"..\" that stays inside",
     HEAD + "render.dll,<OSKELMAINDIR>\\Bin\\..\\Lib\\Sub.d\r\n" + "readme.txt,<OSKELMAINDIR>\\" + "e" * 240 + "\r\n",
     FILES, (), None, 0, [], []),
    # The installer folds a name as Windows does: one trailing dot of a folder's name, and
    # every trailing dot and blank of a file's name, on both sides of the move.
    ("destination folder with one trailing dot, and a file name with a trailing blank",
     HEAD + "render.dll ,<OSKELMAINDIR>\\Bin.\r\n" + README, FILES, (), None, 0, [], []),
    ("names that differ by a trailing dot", HEAD + RENDER + README, {**FILES, "readme.txt.": b"other"}, (), None, 1,
     [(E, "names-collide", None)], [""]),
    ("destination that leaves the product folder", HEAD + "render.dll,<OSKELMAINDIR>\\..\\..\\Windows\r\n" + README,
     FILES, (), None, 2, [(W, "leaves-product-folder", 6)], []),
    ("version name listed twice", f"Pelvaro 5.1\r\n{CODE}\r\n" + HEAD + RENDER + README, FILES, (), None, 2,
     [(W, "version-listed-twice", 3)], []),
    ("no command", HEAD, {}, (), None, 2, [(W, "no-commands", 5)], []),
    ("no command list in the package", None, FILES, (), None, 1, [(E, "no-command-list", None)], [NO_LIST]),
    ("command list one folder down", None, {"hotfix/Patch.txt": (HEAD + RENDER).encode(), "hotfix/render.dll": b"r"},
     (), None, 1, [(E, "no-command-list", None)], [NO_LIST]),
    ("not a ZIP archive", "", FILES, (), "not-zip", 1, [(E, "zip-error", None)], [CRITICAL]),
    ("encrypted entry", HEAD + RENDER + README, FILES, (), "encrypt-readme", 1, [(E, "entry-not-extracted", None)],
     [EXTRACTION]),
    ("name leading out of the work folder", HEAD + RENDER + README, FILES, (member("../evil.dll", b"x"),), None, 1,
     [(E, "entry-not-extracted", None)], [EXTRACTION]),
    ("name of a device", HEAD + RENDER + README, FILES, (member("sub/COM1.txt", b"x"),), None, 1,
     [(E, "entry-not-extracted", None)], [EXTRACTION]),
    ("name of a stream", HEAD + RENDER + README, FILES, (member("readme.txt:hidden", b"x"),), None, 1,
     [(E, "entry-not-extracted", None)], [EXTRACTION]),
    ("name with a control character", HEAD + RENDER + README, FILES, (member("a\tb.dll", b"x"),), None, 1,
     [(E, "entry-not-extracted", None)], [EXTRACTION]),
    ("unsupported compression method", HEAD + RENDER + README, FILES,
     (member("packed.bin", b"x" * 100, method=zipfile.ZIP_BZIP2),), None, 1, [(E, "zip-error", None)], [CRITICAL]),
    ("damaged entry", HEAD + RENDER + README, FILES, (), "damage-render", 1, [(E, "zip-error", None)], [CRITICAL]),
    ("stored time that is no date", HEAD + RENDER + README, FILES, (member("old.dll", b"x", date=(1980, 0, 0, 0, 0, 0)),),
     None, 1, [(E, "entry-not-extracted", None)], [EXTRACTION]),
    ("stored date past the end of its month", HEAD + RENDER + README, FILES,
     (member("feb.dll", b"x", date=(2021, 2, 30, 0, 0, 0)),), None, 1, [(E, "entry-not-extracted", None)], [EXTRACTION]),
]


# The fix that a finding offers, where it names something of the package.
HELPS = {
    "misspelt placeholder": "did you mean <OSKELMAINDIR>?",
    "expected version not listed": 'did you mean "Pelvaro 5.1"?',
    "command whose file is not in the package": "add the file to the patch folder",
    "command list one folder down": 'Patch.txt is one folder down, in "hotfix"',
    "command without a comma": "write render.dll,<OSKELMAINDIR>\\Bin",
    "separator of four dashes: named at its own line": "write the separator as -----",
    "saved as UTF-16, as PowerShell 5 writes it": "single-byte",
    "text after \">\" without a backslash: an invalid name": "write <OSKELMAINDIR>\\Bin",
}


def post(kind, path):
    if kind == "not-zip":
        open(path, "wb").write(b"this is not an archive\n")
    elif kind == "encrypt-readme":
        set_flag_bit0(path, "readme.txt")
    elif kind == "damage-render":
        flip_first_data_byte(path, "render.dll")


def table(work):
    for i, (name, command_list, files, extra, kind, want_rc, want, messages) in enumerate(ROWS):
        path = os.path.join(work, f"row{i}.zip")
        if kind == "cp437-name":
            # Written by hand so that the name is the single byte 0x82, with the UTF-8
            # flag clear.
            with zipfile.ZipFile(path, "w") as z:
                z.writestr(*member("Patch.txt", command_list.encode("latin-1")))
                for n, d in files.items():
                    z.writestr(*member(n, d))
                z.writestr(*member("cafX.dll", b"x"))
            data = open(path, "rb").read().replace(b"cafX.dll", b"caf\x82.dll")
            open(path, "wb").write(data)
        else:
            package(path, command_list, files, extra)
            if kind:
                post(kind, path)
        rc, report, text, _ = check(path)
        if report is None:
            continue
        got = [(d["severity"], d["code"], d["line"]) for d in report["diagnostics"]]
        if rc != want_rc or got != want:
            fail(f"{name}: exit {rc} {got}, want exit {want_rc} {want}\n{text}")
        if report["exitCode"] != rc:
            fail(f"{name}: exitCode {report['exitCode']} in the JSON, {rc} as the exit code")
        got_notes = [d["note"] for d in report["diagnostics"] if d["severity"] == E]
        if got_notes != messages:
            fail(f"{name}: installer texts {got_notes}, want {messages}")
        if name in HELPS and not any(HELPS[name] in d["help"] for d in report["diagnostics"]):
            fail(f"{name}: no help saying {HELPS[name]!r}: {[d['help'] for d in report['diagnostics']]}")
        lines = text.splitlines()
        for d in report["diagnostics"]:
            where = f"{path}:{d['line']}:{d['column']}: " if d["line"] else f"{path}: "
            shown = d["message"].replace("\t", "<TAB>").replace("\r", "<CR>")
            at = [i for i, l in enumerate(lines) if l == f"{where}{d['severity']}: {shown} [{d['code']}]"]
            if not at:
                fail(f"{name}: text output lacks {where}{d['severity']}: {d['message']} [{d['code']}]\n{text}")
            elif d["note"] and lines[at[0] + 1] != "  note: the installer shows: " + d["note"].split("\n")[0]:
                fail(f"{name}: the installer's text does not follow the cause\n{text}")
        # The placeholder names are listed once, however many commands they concern.
        listed = text.count("note: the placeholder names, case-sensitive, are OSKELMAINDIR, PROGRAMFILESDIR, *,")
        if listed != (1 if any(c == "unknown-placeholder" for _, c, _ in want) else 0):
            fail(f"{name}: the placeholder names are listed {listed} times\n{text}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def hashes(work):
    # The hash a bound exe carries, also of a file larger than one read piece.
    path = os.path.join(work, "large.bin")
    with open(path, "wb") as f:
        f.write(os.urandom(3 * 1048576 + 17))
    rc, stdout, err = run("hash", path)
    if rc != 0 or stdout.strip() != sha256(path):
        fail(f"hash: exit {rc}, {stdout!r} {err!r}, want {sha256(path)}")


def clean_plan(work):
    path = os.path.join(work, "clean.zip")
    package(path, HEAD + RENDER + README + "font.ttf,< CSIDL_FONTS >\\Sub\r\nboot.ini,<*>\r\ntool.exe,<PROGRAMFILESDIR>\\Q\r\n",
            {**FILES, "font.ttf": b"f", "boot.ini": b"b", "tool.exe": b"t"})
    rc, report, findings, text = check(path)
    want = [
        "plan:",
        f"  requires: Pelvaro 5.1 installed, product code {CODE}",
        "  line 6: render.dll -> <install folder>\\Bin\\render.dll",
        "  line 7: readme.txt -> <install folder>\\readme.txt",
        "  line 8: font.ttf -> <CSIDL_FONTS folder>\\Sub\\font.ttf",
        "  line 9: boot.ini -> <system drive>\\boot.ini",
        "  line 10: tool.exe -> <Program Files folder>\\Q\\tool.exe",
        "history: appends \"5.1.3#Hotfix 3, printing fixes\" to <install folder>\\Bin\\Patch.txt",
        f"sha256: {sha256(path)}",
    ]
    if rc != 0 or text.splitlines() != want or findings.splitlines() != [f"{path}: 0 error(s), 0 warning(s)"]:
        fail(f"clean plan: exit {rc}\n{text}{findings}")
    if report and (report["plan"]["expectedVersion"], report["plan"]["productCode"]) != ("Pelvaro 5.1", CODE):
        fail(f"clean plan: JSON requirement {report['plan']}")
    if report and (report["plan"]["historyLine"], report["sha256"]) != ("5.1.3#Hotfix 3, printing fixes", sha256(path)):
        fail(f"clean plan: JSON history line, hash {report}")
    # A miscased placeholder shows where the file really goes.
    path = os.path.join(work, "miscased.zip")
    package(path, HEAD + "readme.txt,<oskelmaindir>\r\n", {"readme.txt": b"r"})
    _, report, _, _ = check(path)
    if report and report["plan"]["commands"][0]["destination"] != "<CSIDL_PROGRAMS folder>\\readme.txt":
        fail(f"miscased placeholder: plan {report['plan']['commands']}")


def touch(path, data, stamp=STAMP, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    t = time.mktime(stamp + (0, 0, -1))
    os.utime(path, (t, t))
    os.chmod(path, mode)


def build(work):
    src = os.path.join(work, "src")
    touch(os.path.join(src, "Patch.txt"), (HEAD + RENDER + README + "Sub\\inner.dat,<OSKELMAINDIR>\\Bin\r\n").encode())
    touch(os.path.join(src, "render.dll"), b"MZ" + b"render " * 2000)   # compresses
    touch(os.path.join(src, "readme.txt"), os.urandom(4000), mode=0o444)  # does not
    touch(os.path.join(src, "Sub", "inner.dat"), b"inner", stamp=(2022, 1, 2, 3, 4, 6))
    out = os.path.join(work, "Patch.zip")
    rc, stdout, err = run("build", src, "-o", out)
    if rc != 2:  # written, with the read-only warning
        fail(f"build: exit {rc}: {stdout} {err}")
        return
    with zipfile.ZipFile(out) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != ["Patch.txt", "Sub/inner.dat", "readme.txt", "render.dll"]:
            fail(f"build: entries {names}")
        by = {i.filename: i for i in infos}
        if by["render.dll"].compress_type != zipfile.ZIP_DEFLATED or by["readme.txt"].compress_type != zipfile.ZIP_STORED:
            fail("build: deflate only where it helps")
        if (by["readme.txt"].external_attr & 0xFF) != 0x01 or (by["render.dll"].external_attr & 0x01):
            fail("build: read-only attribute")
        if by["Sub/inner.dat"].date_time != (2022, 1, 2, 3, 4, 6) or by["Patch.txt"].date_time != STAMP:
            fail(f"build: stored times {by['Sub/inner.dat'].date_time} {by['Patch.txt'].date_time}")
        for n in names:
            if z.read(n) != open(os.path.join(src, n), "rb").read():
                fail(f"build: content of {n}")
    # The installer's reader extracts it with times and read-only state.
    dest = os.path.join(work, "extracted")
    rc, stdout, err = run("extract", out, dest)
    if rc != 0:
        fail(f"build: extract gave {rc}: {stdout} {err}")
    elif os.stat(os.path.join(dest, "readme.txt")).st_mode & 0o222 or \
            int(os.stat(os.path.join(dest, "Sub", "inner.dat")).st_mtime) != int(time.mktime((2022, 1, 2, 3, 4, 6, 0, 0, -1))):
        fail("build: extracted file lost its read-only state or its time")
    rc, report, _, _ = check(out)
    if rc != 2 or [d["code"] for d in report["diagnostics"]] != ["read-only-entry"]:
        fail(f"build: check of the built package: {rc} {report and report['diagnostics']}")

    # Built into the folder it packs, twice: the package never holds itself, and the
    # same folder gives the same bytes.
    inside = os.path.join(src, "Patch.zip")
    run("build", src, "-o", inside)
    first = open(inside, "rb").read()
    run("build", src, "-o", inside)
    if open(inside, "rb").read() != first or b"Patch.zip" in first:
        fail("build: a rebuild into the source folder differs or packs itself")
    os.remove(inside)

    # Refused: errors write nothing under the output name, and leave nothing behind.
    bad = os.path.join(work, "bad")
    touch(os.path.join(bad, "Patch.txt"), (HEAD + "gone.dll,<OSKELMAINDIR>\\Bin\r\n").encode())
    refused = os.path.join(work, "refused.zip")
    rc, stdout, err = run("build", bad, "-o", refused)
    if rc != 1 or os.path.exists(refused) or os.listdir(work).count("refused.zip.partial"):
        fail(f"build with errors: exit {rc}, written {os.path.exists(refused)}: {stdout} {err}")
    if "missing-file" not in err:
        fail(f"build with errors: the report is not shown: {err}")
    # An empty line at the end certainly fails in the installer: refused before anything
    # is written.
    touch(os.path.join(bad, "Patch.txt"), (HEAD + RENDER + "\r\n").encode())
    touch(os.path.join(bad, "render.dll"), b"MZ")
    rc, stdout, err = run("build", bad, "-o", refused)
    if rc != 1 or os.path.exists(refused) or os.path.exists(refused + ".partial") or "[trailing-empty-lines]" not in err:
        fail(f"build with a trailing empty line: exit {rc}, written {os.path.exists(refused)}: {err}")
    # A file past the reader's 4 GiB (sparse, so that nothing big is written): refused
    # by check and by build at once, and the finding says the limit.
    big = os.path.join(work, "big")
    touch(os.path.join(big, "Patch.txt"), (HEAD + "huge.bin,<OSKELMAINDIR>\r\n").encode())
    with open(os.path.join(big, "huge.bin"), "wb") as f:
        f.truncate(4 << 30)
    rc, report, _, _ = check(big)
    got = report and [(d["code"], d["note"]) for d in report["diagnostics"]]
    if rc != 1 or got != [("file-too-large", CRITICAL)] or "4294967294 bytes" not in report["diagnostics"][0]["message"]:
        fail(f"file over 4 GiB: {rc} {report and report['diagnostics']}")
    started = time.monotonic()
    rc, _, err = run("build", big, "-o", refused)
    if rc != 1 or os.path.exists(refused) or time.monotonic() - started > 10:
        fail(f"build of a file over 4 GiB: exit {rc}, written {os.path.exists(refused)}: {err}")
    # Names written in UTF-8 by the editor and the file system: one finding, shown as
    # written.
    accented = os.path.join(work, "accented")
    touch(os.path.join(accented, "Patch.txt"), (HEAD + "café.dll,<OSKELMAINDIR>\\Bin\r\n").encode())
    touch(os.path.join(accented, "café.dll"), b"c")
    rc, report, _, _ = check(accented)
    got = report and [(d["severity"], d["code"], d["line"], d["message"].split(";")[0]) for d in report["diagnostics"]]
    if rc != 1 or got != [(E, "non-ascii-name", 6, 'the name "café.dll" has characters outside ASCII')]:
        fail(f"folder with a name outside ASCII: {rc} {got}")
    # The plan shows the name as written, on standard output as on standard error.
    _, plan, _ = run("check", accented)
    if "  line 6: café.dll -> <install folder>\\Bin\\café.dll" not in plan.splitlines():
        fail(f"folder with a name outside ASCII: the plan shows {plan!r}")
    # The folder itself checks the same as the package built from it.
    rc, report, _, _ = check(src)
    if rc != 2 or [d["code"] for d in report["diagnostics"]] != ["read-only-entry"]:
        fail(f"check of a folder: {rc} {report and report['diagnostics']}")


def packing(work):
    """How build packs: one deflate pass at --level (6 unless told), a file of many pieces
    (compressed on several cores) as one deflate stream, stored where deflate does not
    gain, entry times from SOURCE_DATE_EPOCH and modes the same under any zone and umask,
    and a total that needs ZIP64 refused before anything is written."""
    src = os.path.join(work, "pack")
    touch(os.path.join(src, "Patch.txt"), (HEAD + "big.log,<OSKELMAINDIR>\\Bin\r\nnoise.bin,<OSKELMAINDIR>\r\n").encode())
    # Several pieces of a megabyte each, and an incompressible file of several too.
    touch(os.path.join(src, "big.log"), b"".join(b"line %d of the log, %s\n" % (i, b"x" * (i % 50)) for i in range(200000)))
    touch(os.path.join(src, "noise.bin"), os.urandom(3 * 1048576 + 5), mode=0o755)
    sizes = {}
    for level in ("0", "1", "6", "9", None):
        out = os.path.join(work, f"pack-{level}.zip")
        rc, _, err = run("build", src, "-o", out, *(("--level", level) if level else ()))
        if rc != 0:
            fail(f"build --level {level}: exit {rc}: {err}")
            continue
        with zipfile.ZipFile(out) as z:
            methods = {i.filename: i.compress_type for i in z.infolist()}
            if z.testzip() is not None or any(z.read(n) != open(os.path.join(src, n), "rb").read() for n in methods):
                fail(f"build --level {level}: the entries do not read back")
        want = zipfile.ZIP_STORED if level == "0" else zipfile.ZIP_DEFLATED
        if methods != {"Patch.txt": want, "big.log": want, "noise.bin": zipfile.ZIP_STORED}:
            fail(f"build --level {level}: methods {methods}")
        rc, _, err = run("extract", out, os.path.join(work, f"pack-{level}"))
        if rc != 0 or open(os.path.join(work, f"pack-{level}", "big.log"), "rb").read() != open(os.path.join(src, "big.log"), "rb").read():
            fail(f"build --level {level}: the installer's reader does not extract it: {err}")
        sizes[level] = os.path.getsize(out)
    # On one core the same bytes as on all of them.
    if shutil.which("taskset") and os.path.exists(os.path.join(work, "pack-None.zip")):
        one = os.path.join(work, "pack-one-core.zip")
        p = subprocess.run(["taskset", "-c", "0", PATCHPKG, "build", src, "-o", one], capture_output=True)
        if p.returncode != 0 or open(one, "rb").read() != open(os.path.join(work, "pack-None.zip"), "rb").read():
            fail(f"build on one core: exit {p.returncode}, other bytes than on {os.cpu_count()} cores")
    if sizes.get(None) != sizes.get("6") or not sizes.get("9", 0) <= sizes.get("6", 0) < sizes.get("1", 0) < sizes.get("0", 0):
        fail(f"build: sizes by level {sizes}")
    for bad in ("10", "x", ""):
        rc, _, err = run("build", src, "-o", os.path.join(work, "bad-level.zip"), "--level", bad)
        if rc != USAGE or os.path.exists(os.path.join(work, "bad-level.zip")):
            fail(f"build --level {bad!r}: exit {rc}: {err}")

    # The same folder in two zones, two umasks and with other file times and modes:
    # the same bytes once SOURCE_DATE_EPOCH is set, with its time in UTC in every entry.
    epoch = "1700000000"  # 2023-11-14 22:13:20 UTC
    other = os.path.join(work, "pack-copy")
    shutil.copytree(src, other)
    for name in os.listdir(other):
        os.chmod(os.path.join(other, name), 0o664)
        os.utime(os.path.join(other, name), (1e9, 1e9))
    built = []
    for folder, zone in ((src, "JST-9"), (other, "EST+5")):
        out = os.path.join(work, f"epoch-{zone}.zip")
        rc, _, err = run("build", folder, "-o", out, env={"SOURCE_DATE_EPOCH": epoch, "TZ": zone})
        built.append(open(out, "rb").read() if rc == 0 else b"")
        if rc != 0:
            fail(f"SOURCE_DATE_EPOCH in {zone}: exit {rc}: {err}")
            continue
        with zipfile.ZipFile(out) as z:
            if {i.date_time for i in z.infolist()} != {(2023, 11, 14, 22, 13, 20)}:
                fail(f"SOURCE_DATE_EPOCH in {zone}: times {[i.date_time for i in z.infolist()]}")
    if not built[0] or built[0] != built[1]:
        fail("SOURCE_DATE_EPOCH: two zones, modes and file times give different bytes")
    rc, _, err = run("build", src, "-o", os.path.join(work, "bad-epoch.zip"), env={"SOURCE_DATE_EPOCH": "yesterday"})
    if rc != USAGE or "SOURCE_DATE_EPOCH" not in err:
        fail(f"SOURCE_DATE_EPOCH=yesterday: exit {rc}: {err}")
    # Without it the file's own time is kept, in this machine's zone.
    if os.path.exists(os.path.join(work, "pack-6.zip")):
        with zipfile.ZipFile(os.path.join(work, "pack-6.zip")) as z:
            if z.getinfo("big.log").date_time != STAMP:
                fail(f"build: the file's own time {z.getinfo('big.log').date_time}")

    # Two files of 2.5 GiB each (sparse, so nothing big is written): each one fits the
    # reader, together they need ZIP64. Refused by check, and by build before it writes.
    huge = os.path.join(work, "huge")
    touch(os.path.join(huge, "Patch.txt"), (HEAD + "a.bin,<OSKELMAINDIR>\r\nb.bin,<OSKELMAINDIR>\r\n").encode())
    for name in ("a.bin", "b.bin"):
        with open(os.path.join(huge, name), "wb") as f:
            f.truncate(5 << 29)
    rc, report, _, _ = check(huge)
    got = report and [(d["severity"], d["code"]) for d in report["diagnostics"]]
    if rc != 1 or got != [(E, "package-too-large")] or "5368709" not in report["diagnostics"][0]["message"] or \
            "4294967295 bytes" not in report["diagnostics"][0]["message"]:
        fail(f"a total over 4 GiB: {rc} {report and report['diagnostics']}")
    out = os.path.join(work, "huge.zip")
    started = time.monotonic()
    rc, _, err = run("build", huge, "-o", out)
    if rc != 1 or os.path.exists(out) or os.path.exists(out + ".partial") or time.monotonic() - started > 10 or \
            "[package-too-large]" not in err:
        fail(f"build of a total over 4 GiB: exit {rc}, written {os.path.exists(out)}: {err}")


def links(work):
    """Links in a patch folder are followed as zip follows them: each one packed under its
    own name with its target's content. Leaving the folder is a warning naming the
    target, a loop and a dangling link are errors; a link that stays inside is none."""
    src = os.path.join(work, "linked")
    outside = os.path.join(work, "artifacts")
    touch(os.path.join(outside, "engine.dll"), b"MZ engine")
    touch(os.path.join(src, "Patch.txt"), (HEAD + RENDER + "engine.dll,<OSKELMAINDIR>\\Bin\r\n"
                                           "copy.dll,<OSKELMAINDIR>\\Bin\r\nSub\\inner.dat,<OSKELMAINDIR>\r\n"
                                           "Alias\\inner.dat,<OSKELMAINDIR>\\Bin\r\n").encode())
    touch(os.path.join(src, "render.dll"), b"MZ render")
    touch(os.path.join(src, "Sub", "inner.dat"), b"inner")
    os.symlink(os.path.join(outside, "engine.dll"), os.path.join(src, "engine.dll"))  # leaves the folder
    os.symlink("render.dll", os.path.join(src, "copy.dll"))                           # beside its target
    os.symlink("Sub", os.path.join(src, "Alias"))                                     # a folder, inside
    out = os.path.join(work, "linked.zip")
    rc, stdout, err = run("build", src, "-o", out)
    target = os.path.realpath(os.path.join(outside, "engine.dll"))
    if rc != 2 or f'the link "engine.dll" leads out of the patch folder, to "{target}"' not in err:
        fail(f"links: exit {rc}: {err}")
    else:
        with zipfile.ZipFile(out) as z:
            got = {i.filename: z.read(i) for i in z.infolist()}
        want = {"Alias/inner.dat": b"inner", "Sub/inner.dat": b"inner", "copy.dll": b"MZ render",
                "engine.dll": b"MZ engine", "render.dll": b"MZ render"}
        if {k: v for k, v in got.items() if k != "Patch.txt"} != want:
            fail(f"links: entries {sorted(got)}")
    # A loop: a folder link back to the folder that holds it.
    os.symlink("..", os.path.join(src, "Sub", "up"))
    rc, report, _, _ = check(src)
    if rc != 1 or [(d["severity"], d["code"]) for d in report["diagnostics"]][:1] != [(E, "link-loop")]:
        fail(f"link loop: {rc} {report and report['diagnostics']}")
    os.remove(os.path.join(src, "Sub", "up"))
    os.symlink(os.path.join(work, "nowhere.dll"), os.path.join(src, "gone.dll"))
    rc, report, _, _ = check(src)
    if rc != 1 or (E, "broken-link") not in [(d["severity"], d["code"]) for d in report["diagnostics"]]:
        fail(f"dangling link: {rc} {report and report['diagnostics']}")


def diff(work):
    """A patch made from two trees: every new or changed file, one command each in a
    stable order, what was left out on standard error, and a folder that checks clean."""
    written = os.path.join(work, "diff-written")
    os.makedirs(written)
    os.chmod(written, 0o777)  # the Windows program runs as another user
    old, new = (os.path.join(work, n) for n in ("diff-old", "diff-new"))
    out = os.path.join(written, "diff-out")
    for tree in (old, new):
        touch(os.path.join(tree, "Bin", "Patch.txt"), b"5.1.0#release\r\n")
        touch(os.path.join(tree, "Bin", "same.dll"), b"same")
        touch(os.path.join(tree, "readme.txt"), b"read me")
    touch(os.path.join(old, "Bin", "engine.dll"), b"old engine")
    touch(os.path.join(old, "Bin", "gone.dll"), b"removed in new")
    touch(os.path.join(new, "Bin", "engine.dll"), b"new engine")
    touch(os.path.join(new, "Bin", "Patch.txt"), b"5.1.0#release\r\n5.1.1#a local history\r\n")
    touch(os.path.join(new, "Bin", "added.dll"), b"added")
    touch(os.path.join(new, "Plugins", "new.dll"), b"a folder OLD lacks")
    touch(os.path.join(new, "naïve.txt"), b"outside ASCII")
    version = "5.1.4#Hotfix 4"
    # A file that became a folder, and a folder that became a file.
    touch(os.path.join(old, "Bin", "skin"), b"a file in OLD")
    touch(os.path.join(new, "Bin", "skin", "dark.css"), b"a folder in NEW")
    touch(os.path.join(old, "Themes", "blue.css"), b"a folder in OLD")
    touch(os.path.join(new, "Themes"), b"a file in NEW")
    header = ("--expect", "Pelvaro 5.1", "--product-code", CODE, "--version-line", version)
    rc, stdout, err = run("diff", old, new, "-o", out, *header, "--json")
    want = (f"Pelvaro 5.1\r\n{CODE}\r\n-----\r\nPelvaro 5.1\r\n{version}\r\n"
            "Bin\\added.dll,<OSKELMAINDIR>\r\nBin\\engine.dll,<OSKELMAINDIR>\r\n").encode()
    listing = open(os.path.join(out, "Patch.txt"), "rb").read() if os.path.exists(os.path.join(out, "Patch.txt")) else b""
    if rc != 2 or listing != want:
        fail(f"diff: exit {rc}, Patch.txt {listing!r}\n{err}")
    # What it leaves out: warnings with codes, each naming the file of OLD or NEW.
    report = json.loads(stdout) if stdout.startswith("{") else {}
    got = [(d["severity"], d["code"], d["file"]) for d in report.get("diagnostics", [])]
    in_new = lambda *p: os.path.join(new, *p)
    want_left = [(W, "removed-in-new", os.path.join(old, "Bin", "gone.dll")),
                 (W, "removed-in-new", os.path.join(old, "Bin", "skin")),
                 (W, "removed-in-new", os.path.join(old, "Themes", "blue.css")),
                 (W, "version-history", in_new("Bin", "Patch.txt")),
                 (W, "file-became-folder", in_new("Bin", "skin", "dark.css")),
                 (W, "new-folder", in_new("Plugins", "new.dll")),
                 (W, "folder-became-file", in_new("Themes")),
                 (W, "unplaceable-name", in_new("naïve.txt"))]
    if WINDOWS:  # the tree's paths are the runner's
        got, want_left = [g[:2] for g in got], [w[:2] for w in want_left]
    if got != want_left or report.get("schemaVersion") != 1 or report.get("exitCode") != 2:
        fail(f"diff: findings {got}, want {want_left}\n{err}")
    if "patchpkg diff: left out, equal in both: 2 file(s)" not in err.splitlines():
        fail(f"diff: the equal files are not counted\n{err}")
    # --strict refuses what was left out; the text form names the file and the code.
    out3 = os.path.join(written, "diff-strict")
    rc, _, err = run("diff", old, new, "-o", out3, *header, "--strict")
    if rc != 1 or not any(l.endswith("[removed-in-new]") and ": error: left out: " in l for l in err.splitlines()):
        fail(f"diff --strict: exit {rc}\n{err}")
    # Nothing new: a patch with no command is a warning, not a clean exit.
    out4 = os.path.join(written, "diff-same")
    rc, stdout, err = run("diff", old, old, "-o", out4, *header, "--json")
    codes = [d["code"] for d in json.loads(stdout)["diagnostics"]] if stdout.startswith("{") else None
    if rc != 2 or codes != ["no-commands"]:
        fail(f"diff of a tree with itself: exit {rc}, findings {codes}\n{err}")
    # A line end in a value would write lines of its own into Patch.txt: refused.
    for option in ("--expect", "--product-code", "--version-line", "--root"):
        values = dict(zip(header[::2], header[1::2]))
        values[option] = values.get(option, "<OSKELMAINDIR>") + "\r\nevil.dll,<CSIDL_STARTUP>"
        target = os.path.join(written, "diff-injected" + option)
        rc, _, err = run("diff", old, new, "-o", target, *[x for kv in values.items() for x in kv])
        if rc != USAGE or os.path.exists(target) or "line end" not in err:
            fail(f"diff {option} with a line end: exit {rc}, written {os.path.exists(target)}\n{err}")
    if sorted(os.listdir(os.path.join(out, "Bin"))) != ["added.dll", "engine.dll"] or \
            open(os.path.join(out, "Bin", "engine.dll"), "rb").read() != b"new engine":
        fail(f"diff: files written {os.listdir(out)}")
    # The header of an existing list, another root, and refusals.
    prior = os.path.join(work, "prior.txt")
    open(prior, "wb").write((f"Pelvaro 5.0\n{CODE}\n-----\nPelvaro 5.0\n5.0.9#x").encode())
    out2 = os.path.join(written, "diff-out2")
    rc, _, err = run("diff", old, new, "-o", out2, "--header", prior, "--root", "<PROGRAMFILESDIR>\\Pelvaro")
    listing = open(os.path.join(out2, "Patch.txt"), "rb").read() if rc == 2 else b""
    if not listing.startswith(f"Pelvaro 5.0\n{CODE}\n-----\nPelvaro 5.0\n5.0.9#x\r\nBin\\added.dll,<PROGRAMFILESDIR>\\Pelvaro\r\n".encode()):
        fail(f"diff --header --root: exit {rc} {listing!r}\n{err}")
    for args, want_rc in [((old, new, "-o", out, "--header", prior), CANT_CREATE),  # not empty
                          ((old, new, "-o", out2 + "x"), USAGE),                   # no header
                          ((old, new, "-o", out2 + "x", "--header", prior, "--expect", "v"), USAGE),
                          ((old, os.path.join(work, "none"), "-o", out2 + "x", "--header", prior), NO_INPUT)]:
        rc, _, err = run("diff", *args)
        if rc != want_rc:
            fail(f"diff {args}: exit {rc}, want {want_rc}\n{err}")


def streams(work):
    """Findings on standard error, as PATH:LINE with the path as given; the plan alone on
    standard output."""
    folder = os.path.join(work, "streams")
    touch(os.path.join(folder, "Patch.txt"), (HEAD + RENDER + "readme.txt,C:\\Pelvaro\r\n").encode())
    for name, data in FILES.items():
        touch(os.path.join(folder, name), data)
    given = folder + "/" if not WINDOWS else folder
    rc, out, err = run("check", given)
    listed = os.path.join(given, "Patch.txt") if not WINDOWS else None
    finding = f"{listed}:7:12: warning: the destination is a fixed path, not below a placeholder folder; folders differ " \
              "between machines [destination-without-placeholder]"
    if rc != 2 or "warning:" in out or "plan:" in err or out.splitlines()[:1] != ["plan:"] or \
            (listed and finding not in err.splitlines()):
        fail(f"streams: exit {rc}\nstdout:\n{out}\nstderr:\n{err}")
    rc, out, _ = run("check", given, "--json")
    report = json.loads(out)
    if listed and [d["file"] for d in report["diagnostics"]] != [listed]:
        fail(f"streams: JSON file {report['diagnostics']}")


def sarif(work):
    """check --format sarif: SARIF 2.1.0, valid against the schema of the fixture, one
    result per finding at its line of Patch.txt, the same findings as --json gives."""
    folder = os.path.join(work, "sarif folder")
    touch(os.path.join(folder, "Patch.txt"), (HEAD + RENDER + "readme.txt,<OSKELMAINDR>\r\n\r\n").encode())
    for name, data in {**FILES, "extra.dll": b"x"}.items():
        touch(os.path.join(folder, name), data)
    rc, stdout, err = run("check", folder, "--format", "sarif")
    _, report, _, _ = check(folder)
    try:
        log = json.loads(stdout)
    except ValueError:
        fail(f"sarif: output does not parse: {stdout!r} {err!r}")
        return
    schema = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sarif-2.1.0-subset.schema.json")))
    try:
        import jsonschema
        jsonschema.validate(log, schema, format_checker=jsonschema.FormatChecker())
    except ImportError:
        # The structure the schema demands, by hand.
        run0 = log["runs"][0]
        if log.get("version") != "2.1.0" or "name" not in run0["tool"]["driver"] or \
                any("text" not in r["message"] for r in run0["results"]):
            fail(f"sarif: not SARIF 2.1.0: {log}")
    except jsonschema.ValidationError as e:
        fail(f"sarif: invalid against SARIF 2.1.0: {e.message} at {list(e.absolute_path)}")
    results = log["runs"][0]["results"]
    rules = [r["id"] for r in log["runs"][0]["tool"]["driver"]["rules"]]
    got = [(r["level"], r["ruleId"], r["locations"][0]["physicalLocation"].get("region", {}).get("startLine"))
           for r in results]
    want = [(d["severity"], d["code"], d["line"]) for d in report["diagnostics"]]
    if rc != 1 or got != want or want[:2] != [(E, "unknown-placeholder", 7), (E, "trailing-empty-lines", 8)]:
        fail(f"sarif: exit {rc}, results {got}, want {want}")
    if any(rules[r["ruleIndex"]] != r["ruleId"] for r in results):
        fail(f"sarif: rule indexes {rules} {[r['ruleIndex'] for r in results]}")
    if not WINDOWS:
        uri = results[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
        if uri != "file://" + os.path.join(folder, "Patch.txt").replace(" ", "%20"):
            fail(f"sarif: the location's URI {uri}")
    for r in results:
        d = report["diagnostics"][results.index(r)]
        if not r["message"]["text"].startswith(d["message"]) or (d["note"] and d["note"] not in r["message"]["text"]):
            fail(f"sarif: message {r['message']} for {d}")
    rc, _, err = run("check", folder, "--format", "xml")
    if rc != USAGE:
        fail(f"check --format xml: exit {rc}: {err}")


def exit_codes(work):
    """0 clean, 1 errors, 2 warnings only, 64 bad usage, 66 input missing, 73 output not
    writable, for every subcommand; the tool's own messages in its own words."""
    clean, warned, broken = (os.path.join(work, n) for n in ("codes-clean.zip", "codes-warned.zip", "codes-broken.zip"))
    package(clean, HEAD + RENDER + README)
    package(warned, HEAD + RENDER + README, {**FILES, "extra.dll": b"x"})
    package(broken, HEAD + "gone.dll,<OSKELMAINDIR>\r\n")
    missing = os.path.join(work, "codes-none.zip")
    listing = os.path.join(work, "codes-folder", "Patch.txt")
    os.makedirs(os.path.dirname(listing))
    open(listing, "w").write(HEAD)
    notzip = os.path.join(work, "codes-text.zip")
    open(notzip, "wb").write(b"not an archive")
    out = os.path.join(work, "codes-out")
    os.makedirs(out)
    os.chmod(out, 0o777)  # the Windows program runs as another user
    rows = [
        ((), USAGE), (("--help",), 0), (("--version",), 0), (("-V",), 0), (("help",), 0), (("help", "check"), 0),
        (("help", "frobnicate"), USAGE), (("frobnicate",), USAGE),
        (("list", clean), 0), (("list", notzip), 1), (("list", missing), NO_INPUT), (("list",), USAGE),
        (("list", clean, clean), USAGE),
        (("list", "--bogus", clean), USAGE), (("list", "--help"), 0),
        (("extract", clean, out), 0), (("extract", notzip, out), 1), (("extract", missing, out), NO_INPUT),
        (("extract", clean), USAGE),
        (("extract", "--help"), 0),
        (("check", clean), 0), (("check", broken), 1), (("check", warned), 2), (("check", warned, "--strict"), 1),
        (("check", missing), NO_INPUT), (("check", missing, "--json"), NO_INPUT), (("check", listing), USAGE),
        (("check",), USAGE), (("check", clean, "--frob"), USAGE), (("check", "--help"), 0), (("check", "-h"), 0),
        (("hash", clean), 0), (("hash", missing), NO_INPUT), (("hash",), USAGE),
        (("hash", clean, clean), USAGE), (("hash", "--help"), 0),
    ]
    if not WINDOWS:
        src = os.path.join(work, "codes-src")
        touch(os.path.join(src, "Patch.txt"), (HEAD + RENDER).encode())
        touch(os.path.join(src, "render.dll"), b"MZ")
        touch(os.path.join(src, "extra.dll"), b"x")
        zipped = os.path.join(work, "codes-built.zip")
        rows += [(("build", src, "-o", zipped), 2), (("build", src, "-o", zipped, "--strict"), 1),
                 (("build", missing, "-o", zipped), NO_INPUT), (("build", src), USAGE),
                 (("build", os.path.join(src, "Patch.txt"), "-o", zipped), USAGE),
                 (("build", src, "-o", out), CANT_CREATE),
                 (("build", src, "-o", os.path.join(work, "codes-nodir", "x.zip")), CANT_CREATE),
                 (("build", src, "-o"), USAGE), (("build", "--help"), 0)]
    else:
        # This build does not pack: it says so in one line.
        rows += [(("build", clean, "-o", os.path.join(work, "x.zip")), USAGE)]
    for args, want in rows:
        rc, stdout, err = run(*args)
        if rc != want:
            fail(f"patchpkg {' '.join(args)}: exit {rc}, want {want}\n{stdout}{err}")
        # Nothing is checked or packed before an output that cannot be written is refused.
        if want in (NO_INPUT, CANT_CREATE) and (stdout or len(err.splitlines()) != 1 or not err.startswith("patchpkg: ")):
            fail(f"patchpkg {' '.join(args)}: not one line of the tool's own: {stdout!r} {err!r}")
        if "Installtion" in err or "\\n" in err:
            fail(f"patchpkg {' '.join(args)}: the installer's words in the tool's message: {err!r}")
        if len(args) > 1 and args[-1] in ("--help", "-h") and not stdout.startswith("usage: patchpkg " + args[0]):
            fail(f"patchpkg {' '.join(args)}: no help on standard output: {stdout!r}")
    rc, stdout, _ = run("--version")
    if not stdout.startswith("patchpkg ") or not stdout.strip()[-1].isdigit():
        fail(f"--version: {stdout!r}")


def main():
    os.environ["TZ"] = "JST-9"
    time.tzset()
    work = tempfile.mkdtemp()
    # The Windows program runs as another user, who must read the packages.
    os.chmod(work, 0o755)
    try:
        table(work)
        clean_plan(work)
        hashes(work)
        if not WINDOWS:  # build is native only, and the links are the build machine's
            build(work)
            packing(work)
            links(work)
        diff(work)
        streams(work)
        sarif(work)
        exit_codes(work)
    finally:
        for root, dirs, files in os.walk(work):
            for n in dirs + files:
                if not os.path.islink(os.path.join(root, n)):
                    os.chmod(os.path.join(root, n), 0o755)
        shutil.rmtree(work)
    if failures:
        sys.exit(f"{len(failures)} failure(s)")
    print(f"patchpkg check: {len(ROWS)} rows" + ("" if WINDOWS else ", and build,") + " passed")


main()
