#!/usr/bin/env python3
"""Refuses a thread_local in src/ whose type may have a destructor.

The Windows toolchain runs the destructors of thread_local objects over storage it has already freed
when a thread ends, so a thread_local holds a scalar, a pointer or one of the few standard types below
that are trivially destructible; an object that needs releasing goes in Platform::PerThread or a
Platform::ThreadSlot. The type is read from the declaration's text: anything this script cannot tell
to be trivially destructible is refused.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ("*.cpp", "*.h", "*.hpp", "*.cc")

SCALARS = {
    "bool", "char", "wchar_t", "char8_t", "char16_t", "char32_t", "short", "int", "long", "signed",
    "unsigned", "float", "double", "std::size_t", "size_t", "std::ptrdiff_t", "ptrdiff_t",
    "std::intptr_t", "std::uintptr_t",
}
INTEGER = re.compile(r"(?:std::)?u?int(?:_least|_fast)?(?:8|16|32|64)_t")
# Standard types with trivial destructors (their state is an array of integers).
TRIVIAL = {"std::mt19937", "std::mt19937_64", "std::minstd_rand", "std::minstd_rand0"}
QUALIFIERS = {"static", "const", "constinit", "volatile", "inline", "extern"}

DECLARATION = re.compile(r"\bthread_local\b([^;={(]*)")


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked, keeping the line breaks."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def type_is_trivial(declared):
    """Whether the text between thread_local and the initialiser names a trivially destructible type."""
    words = declared.split()
    if len(words) < 2:
        return False
    kept = [w for w in words[:-1] if w not in QUALIFIERS]  # the last word is the name
    name = words[-1]
    type_text = " ".join(kept)
    if name.startswith("*") or type_text.endswith("*"):
        return "&" not in type_text
    if not kept:
        return False
    if type_text in TRIVIAL:
        return True
    return all(w in SCALARS or INTEGER.fullmatch(w) for w in kept)


def main():
    faults = []
    for pattern in SOURCES:
        for path in sorted((ROOT / "src").rglob(pattern)):
            text = strip_comments_and_strings(path.read_text(encoding="utf-8", errors="replace"))
            for match in DECLARATION.finditer(text):
                if not type_is_trivial(match.group(1)):
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{path.relative_to(ROOT)}:{line}: thread_local{match.group(1).rstrip()}")
    for fault in faults:
        print(f"{fault}: a thread_local of a type that may have a destructor (use Platform::PerThread)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
