#!/usr/bin/env python3
"""Checks the generated API reference, page by page.

    check_pages.py HTML_DIR HEADER_DIR [--expect PAGE PHRASE]...

- every public header in HEADER_DIR has its page, with the header's own
  description (a header without one would have none, and Doxygen does not
  warn about the functions of an undocumented file outside every namespace);
- every class and struct page has a detailed description;
- every function documented on any page names each of its parameters under
  "Parameters", and says under "Returns" what it returns unless it returns
  nothing (void, a constructor, a destructor);
- no page loads a script and no script lies beside the pages;
- each PAGE holds each PHRASE given for it (compared as text, without tags
  and with white space runs as one blank).

Prints every failure and exits 1 when there is one.
"""
import html
import pathlib
import re
import sys

# The words before a function's qualified name that are not its type.
SPECIFIERS = {"static", "constexpr", "inline", "virtual", "explicit", "friend"}


def text_of(markup):
    """The text of an HTML fragment, tags removed, blanks folded."""
    return " ".join(html.unescape(re.sub(r"<[^>]+>", " ", markup)).split())


def member_items(page_text):
    """(title, prototype, documentation) of each member documented in detail."""
    chunks = page_text.split('<div class="memitem">')[1:]
    for chunk in chunks:
        proto, _, doc = chunk.partition('<div class="memdoc">')
        # The member's documentation ends where the next heading starts.
        doc = re.split(r"<h2 ", doc, maxsplit=1)[0]
        name = re.search(r'<td class="memname">(.*?)</td>', proto, re.S)
        yield (text_of(name.group(1)) if name else "?"), proto, doc


def without_template_arguments(name):
    """A specialisation's name without its arguments: "f < int >" as "f"."""
    name = name.rstrip()
    if not name.endswith(">"):
        return name
    depth = 0
    for at in range(len(name) - 1, -1, -1):
        depth += {">": 1, "<": -1}.get(name[at], 0)
        if depth == 0:
            return name[:at].rstrip()
    return name


def check_functions(page, page_text, failures):
    """Checks each function documented on the page; returns how many."""
    count = 0
    for name, proto, doc in member_items(page_text):
        if "<td>(</td>" not in proto:
            continue  # a variable, type or enumerator
        count += 1
        params = [text_of(p) for p in re.findall(r'<td class="paramname"><em>(.*?)</em>', proto, re.S)]
        table = re.search(r'<table class="params">(.*?)</table>', doc, re.S)
        documented = set()
        if table:
            documented = {text_of(p) for p in re.findall(r'<td class="paramname">(.*?)</td>', table.group(1), re.S)}
        for param in params:
            if param not in documented:
                failures.append(f"{page}: {name}: parameter '{param}' is not documented")
        words = without_template_arguments(name).split()[:-1]
        kind = " ".join(w for w in words if w not in SPECIFIERS)
        if kind not in ("", "void") and 'class="section return"' not in doc:
            failures.append(f"{page}: {name}: the result is not documented")
    return count


def header_page(header):
    """Doxygen's page name for a header: '_' doubled, '.' as '_8'."""
    return header.name.replace("_", "__").replace(".", "_8") + ".html"


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    html_dir, header_dir = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    expected = []
    rest = argv[3:]
    while rest:
        if rest[0] != "--expect" or len(rest) < 3:
            print(__doc__, file=sys.stderr)
            return 2
        expected.append((rest[1], rest[2]))
        rest = rest[3:]

    failures = []
    functions = 0
    pages = sorted(html_dir.glob("*.html"))
    if not pages:
        failures.append(f"{html_dir}: no pages")
    for script in sorted(html_dir.glob("*.js")):
        failures.append(f"{script.name}: a script beside the pages")
    for page in pages:
        page_text = page.read_text(encoding="utf-8")
        if "<script" in page_text:
            failures.append(f"{page.name}: loads a script")
        functions += check_functions(page.name, page_text, failures)
        if re.fullmatch(r"(class|struct).*_1_1[^-]*\.html", page.name):
            if 'id="details"' not in page_text:
                failures.append(f"{page.name}: no detailed description")
    for header in sorted(header_dir.glob("*.h")):
        page = html_dir / header_page(header)
        if not page.exists():
            failures.append(f"{header.name}: no page ({page.name}): the header documents nothing of itself")
        elif 'id="details"' not in page.read_text(encoding="utf-8"):
            failures.append(f"{page.name}: the header's page has no description")
    for name, phrase in expected:
        page = html_dir / name
        if not page.exists():
            failures.append(f"{name}: no such page")
        elif " ".join(phrase.split()) not in text_of(page.read_text(encoding="utf-8")):
            failures.append(f"{name}: does not say \"{phrase}\"")

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"{len(failures)} faults in the reference in {html_dir}", file=sys.stderr)
        return 1
    if functions == 0:
        print("no documented function found: not the pages this script knows", file=sys.stderr)
        return 1
    print(f"reference checked: {len(pages)} pages, {functions} function entries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
