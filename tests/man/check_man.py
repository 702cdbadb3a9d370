#!/usr/bin/env python3
"""The manual pages rendered as man renders them, checked for what a reader
would trip over.

    check_man.py GROFF [--footer TEXT] PAGE...

Each page is rendered by groff's man macros on one very long line a paragraph
(no filling across lines, no hyphenation), so every word of the output can be
looked up among the words of the page's roff source. A word that is not there
was run together from several (an alternating macro such as .BR given plain
words as separate arguments); a placeholder (@NAME@) left unsubstituted and
any warning groff gives fail too, and with --footer a page whose last line
does not carry TEXT (the built pages' version). Exits 1 naming each fault.
"""
import re
import subprocess
import sys

WORD = re.compile(r"[A-Za-z]+")
PLACEHOLDER = re.compile(r"@[A-Za-z_]+@")


# The macros that alternate fonts join their arguments with no space between:
# meant for "\fIN\fRth" or "\fBport\fRs", a fault for plain words.
ALTERNATING = re.compile(r"^\.(BR|BI|IB|IR|RB|RI)\s(.*)$")
ARGUMENT = re.compile(r'"([^"]*)"|(\S+)')
INFLECTIONS = {"s", "es", "d", "ed", "ing", "th", "st", "nd", "rd"}


def plain(text):
    """Font changes and zero-width escapes join (as they do in the output),
    every other escape separates."""
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", text)
    text = re.sub(r"\\[&%:]", "", text)
    return re.sub(r"\\(\(..|\[[^]]*\]|.)", " ", text)


def source_words(text):
    """The words a reader should see: each word of the source, and a word an
    alternating macro makes of a name and an inflection."""
    words = set(WORD.findall(plain(text)))
    for line in text.splitlines():
        macro = ALTERNATING.match(line)
        if not macro:
            continue
        args = [plain(quoted or bare) for quoted, bare in ARGUMENT.findall(macro.group(2))]
        for first, second in zip(args, args[1:]):
            head, tail = re.search(r"[A-Za-z]*$", first), re.match(r"[A-Za-z]*", second)
            if head.group() and tail.group() in INFLECTIONS:
                words.add(head.group() + tail.group())
    return words


def render(groff, page):
    done = subprocess.run(
        [groff, "-man", "-Tutf8", "-ww", "-rLL=4000n", "-rHY=0", "-P-c", page],
        capture_output=True, text=True, encoding="utf-8", errors="replace", check=False)
    return done.returncode, done.stdout, done.stderr


def check(groff, page, footer):
    faults = []
    with open(page, encoding="utf-8") as f:
        known = source_words(f.read())
    code, out, err = render(groff, page)
    if code != 0:
        faults.append(f"groff exits with {code}")
    faults += [f"groff: {line}" for line in err.splitlines() if line.strip()]
    # Bold and underline by overstriking, should a groff ignore -P-c.
    out = re.sub(r".\x08", "", out)
    for line in out.splitlines():
        for name in PLACEHOLDER.findall(line):
            faults.append(f"{name} left in: {line.strip()[:120]}")
        for token in line.split():
            joined = [w for w in WORD.findall(token) if w not in known]
            if joined:
                faults.append(f"words run together: {token!r} in: {line.strip()[:120]}")
    last = [line for line in out.splitlines() if line.strip()][-1:]
    if footer and not (last and footer in last[0]):
        faults.append(f"the footer does not name {footer!r}: {' '.join(' '.join(last).split())}")
    return faults


def main():
    groff, pages, footer = sys.argv[1], sys.argv[2:], None
    if pages[:1] == ["--footer"]:
        footer, pages = pages[1], pages[2:]
    failed = False
    for page in pages:
        for fault in check(groff, page, footer):
            print(f"{page}: {fault}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
