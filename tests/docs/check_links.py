#!/usr/bin/env python3
"""Checks that every relative link and #anchor in the given Markdown files resolves.

    check_links.py ROOT [FILE...]

FILEs default to ROOT/README.md and ROOT/docs/*.md. A link resolves when the file or folder it
names exists (relative to the file the link is in) and, with an #anchor, when the Markdown file
it names (or the file itself, for a bare #anchor) has a heading whose anchor that is, by GitHub's
rules: the heading's text lowercased, punctuation dropped, spaces made '-', and the second of two
equal anchors ending in '-1', the third in '-2'. Links with a scheme (https:, mailto:) are left to
the reader: the tests reach no network. Links inside code (fenced or indented blocks, `spans`)
are not links. Prints one line per broken link, FILE:LINE: TARGET: why, and exits 1 if any.
"""
import glob
import os
import re
import sys
import unicodedata

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the text may hold one level of brackets (an image
# inside a link).
INLINE_LINK = re.compile(
    r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+[\"'(][^)]*)?\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_ID = re.compile(r"""<a\s+(?:name|id)=["']([^"']+)["']""")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) for each line outside code blocks, code spans blanked."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split("\n"), 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        blank = not line.strip()
        indented = line.startswith("    ") or line.startswith("\t")
        in_indented = indented and not blank and (previous_blank or in_indented)
        previous_blank = blank
        if in_indented:
            continue
        yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def heading_text(raw):
    """The text a heading renders as: links by their text, code spans and emphasis unwrapped."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", raw)
    text = CODE_SPAN.sub(lambda m: m.group(2), text)
    return re.sub(r"<[^>]+>", "", text)


def slug(text):
    kept = []
    for char in text.lower():
        category = unicodedata.category(char)
        if char in " -" or category[0] in "LMN" or category == "Pc":
            kept.append(char)
    return "".join(kept).replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found = set()
        counts = {}
        with open(path, encoding="utf-8") as markdown:
            text = markdown.read()
        fence = None
        for line in text.split("\n"):
            opened = FENCE.match(line)
            if fence:
                if opened and opened.group(1)[0] == fence[0]:
                    fence = None
                continue
            if opened:
                fence = opened.group(1)
                continue
            found.update(HTML_ID.findall(line))
            heading = HEADING.match(line)
            if not heading:
                continue
            base = slug(heading_text(heading.group(2)))
            seen = counts.get(base, 0)
            counts[base] = seen + 1
            found.add(base if seen == 0 else f"{base}-{seen}")
        cache[path] = found
    return cache[path]


def broken_links(path, root):
    with open(path, encoding="utf-8") as markdown:
        text = markdown.read()
    for number, line in prose_lines(text):
        targets = [m.group(1) for m in INLINE_LINK.finditer(line)]
        reference = REFERENCE.match(line)
        if reference:
            targets.append(reference.group(1))
        for target in targets:
            target = target.strip("<>")
            why = why_broken(path, target, root)
            if why:
                yield number, target, why


def why_broken(path, target, root):
    if SCHEME.match(target):
        return None
    file_part, _, anchor = target.partition("#")
    if file_part.startswith("/"):
        return "an absolute path does not resolve on every reader's side: make it relative"
    linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
    if not os.path.exists(linked):
        return f"no such file or folder ({os.path.relpath(linked, root)})"
    if not anchor:
        return None
    if not linked.endswith(".md") or os.path.isdir(linked):
        return "an #anchor in a file that is not Markdown"
    if anchor not in anchors(linked):
        return f"no heading with the anchor #{anchor} in {os.path.relpath(linked, root)}"
    return None


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    files = argv[2:] or [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))
    broken = 0
    for path in files:
        for number, target, why in broken_links(path, root):
            print(f"{os.path.relpath(path, root)}:{number}: {target}: {why}")
            broken += 1
    print(f"{len(files)} files checked, {broken} broken links", file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
