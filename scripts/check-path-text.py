#!/usr/bin/env python3
"""Refuses a path's .string() or .generic_string() (or through ->) in code that Windows builds.

On Windows those take each UTF-16 unit of the path as a byte of the system's code page, so a
non-ASCII name comes out broken; a path becomes UTF-8 text through Platform::PathToUtf8
(PathText.h). Left out: the platform's Linux-only bodies (a file with a win32/ twin or on the
platform's Linux-only list), the Win32 bodies, PathText.cpp itself and the desktop program, whose
conversions are its own. The opposite direction (a std::string made into a path) depends on types
this script cannot see, so it is not checked here.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ("*.cpp", "*.h")
EXEMPT_FOLDERS = ("src/app/desktop/", "src/app/gui/", "src/platform/src/win32/")
EXEMPT_FILES = {"src/platform/src/PathText.cpp"}
CONVERSION = re.compile(r"(?:\.|->)(?:generic_)?string\(\)")


def linux_only_platform_files():
    """The platform sources Windows never compiles: those with a win32/ twin and those it lists."""
    platform = ROOT / "src/platform/src"
    files = set()
    for twin in (platform / "win32").rglob("*.cpp"):
        files.add("src/platform/src/" + twin.relative_to(platform / "win32").as_posix())
    cmake = (ROOT / "src/platform/CMakeLists.txt").read_text(encoding="utf-8")
    for listed in re.findall(r"\bsrc/[\w/]+\.cpp\b", cmake):
        files.add("src/platform/" + listed)
    return files


def without_comments_and_strings(text):
    """The text with comments and literals blanked, keeping the line breaks."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def main():
    skipped = linux_only_platform_files() | EXEMPT_FILES
    faults = []
    for pattern in SOURCES:
        for path in sorted((ROOT / "src").rglob(pattern)):
            name = path.relative_to(ROOT).as_posix()
            if name in skipped or name.startswith(EXEMPT_FOLDERS):
                continue
            text = without_comments_and_strings(path.read_text(encoding="utf-8", errors="replace"))
            for match in CONVERSION.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                faults.append(f"{name}:{line}: a path's {match.group(0)} (use Platform::PathToUtf8)")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
