#!/usr/bin/env python3
"""Turns the reference pages of docs/ (markdown) into one roff manual page.

    md2man.py MAIN.md --name vnthost --section 1 --date 2026-12-13 --source "Vantrel 1.70" \
        --output vnthost.1 [--set KEY=VALUE]... [--part TITLE FILE...]...

MAIN.md is the page itself: its first heading is the page's title (the NAME line comes from
its "Name" section, or from --summary when it has none), "##" headings become sections, "###"
subsections. Each --part adds one section TITLE made of more pages: their "#" headings become
subsections, deeper headings bold lead-ins. @KEY@ in any page is replaced by the value --set
gives it.

The markdown understood is the one docs/ uses: headings, paragraphs, "-" lists, fenced code
blocks, tables (each row a tagged paragraph, its cells labelled with their column's heading),
`code`, **bold**, *italic* and links (their text only). The output is plain ASCII: other
characters become groff's \\[uXXXX] escapes, so the page needs no preprocessor.
"""
import argparse
import re
import sys


def escape(text):
    """Plain text for a roff text line: backslashes, and every non-ASCII character, escaped."""
    out = []
    for ch in text.replace("\\", "\\e"):
        if ord(ch) < 128:
            out.append(ch)
        else:
            out.append("\\[u%04X]" % ord(ch))
    return "".join(out)


def code_text(text, breakable=False):
    """Text of code: also every hyphen a minus sign, so that options can be copied. A long
    span in running text may break after its brackets, slashes and commas."""
    text = escape(text).replace("-", "\\-")
    if breakable and len(text) > 40:
        text = re.sub(r"([}/,;)])(?=.)", r"\1\\:", text)
    return text


INLINE = re.compile(r"`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*|\[([^\]]+)\]\(([^)]*)\)")


def inline(text):
    """A line of markdown with its inline markup as roff font changes."""
    out = []
    at = 0
    for m in INLINE.finditer(text):
        out.append(escape(text[at:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + code_text(m.group(1), True) + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + inline(m.group(2)) + "\\fR")
        elif m.group(3) is not None:
            out.append("\\fI" + inline(m.group(3)) + "\\fR")
        else:
            out.append(inline(m.group(4)))
        at = m.end()
    out.append(escape(text[at:]))
    return "".join(out)


def text_line(line, keep_indent=False):
    """A roff text line: one starting with a control character is protected."""
    line = line.rstrip() if keep_indent else line.strip()
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def cells(row):
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|") and not row.endswith("\\|"):
        row = row[:-1]
    # "\|" is a bar inside a cell.
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", row)]


class Writer:
    def __init__(self):
        self.lines = []

    def macro(self, name, *args):
        quoted = ['"%s"' % a.replace('"', '\\(dq') if (" " in a or not a) else a for a in args]
        self.lines.append(" ".join(["." + name] + quoted))

    def text(self, line):
        if line:
            self.lines.append(text_line(line))

    def heading(self, macro, title):
        self.lines.append("." + macro)
        self.text(inline(title))

    def lead_in(self, title):
        """A bold line opening a paragraph (headings below subsections)."""
        self.macro("PP")
        self.text("\\fB" + inline(title) + "\\fR")
        self.macro("br")


def convert(lines, out, levels):
    """Writes markdown lines; levels maps a heading depth to "SH", "SS" or "B" (lead-in)."""
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            i += 1
            continue
        if stripped.startswith("```"):
            out.macro("PP")
            out.macro("RS", "4")
            out.macro("nf")
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                out.lines.append(text_line(code_text(lines[i]), True) or "\\&")
                i += 1
            out.macro("fi")
            out.macro("RE")
            i += 1
            continue
        heading = re.match(r"^(#+)\s+(.*)$", stripped)
        if heading:
            kind = levels.get(len(heading.group(1)), "B")
            title = heading.group(2).strip()
            if kind == "SH":
                out.heading("SH", title.upper())
            elif kind == "SS":
                out.heading("SS", title)
            else:
                out.lead_in(title)
            i += 1
            continue
        if stripped.startswith("|") and i + 1 < len(lines) and \
                re.match(r"^\|?\s*:?-+", lines[i + 1].strip()):
            head = cells(stripped)
            i += 2
            while i < len(lines) and lines[i].strip().startswith("|"):
                row = cells(lines[i])
                out.macro("TP")
                out.text(inline(row[0]) if row[0] else "\\&")
                parts = []
                for label, cell in zip(head[1:], row[1:]):
                    if cell and cell != "-":
                        parts.append("%s: %s" % (inline(label), inline(cell)) if label else
                                     inline(cell))
                out.text("; ".join(parts) if parts else "\\&")
                i += 1
            continue
        item = re.match(r"^(\s*)[-*]\s+(.*)$", line)
        if item:
            depth = len(item.group(1)) // 2
            if depth:
                out.macro("RS", "2")
            out.macro("IP", "\\(bu", "2")
            body = [item.group(2)]
            i += 1
            while i < len(lines) and lines[i].strip() and \
                    not re.match(r"^\s*[-*]\s+", lines[i]) and lines[i].startswith(" "):
                body.append(lines[i].strip())
                i += 1
            out.text(inline(" ".join(body)))
            if depth:
                out.macro("RE")
            continue
        # A paragraph: lines up to a blank line or another block.
        # (Inline markup may run over a line break: the paragraph is converted as one line.)
        out.macro("PP")
        body = [stripped]
        i += 1
        while i < len(lines):
            s = lines[i].strip()
            if not s or s.startswith(("```", "#", "|")) or re.match(r"^[-*]\s+", s):
                break
            body.append(s)
            i += 1
        out.text(inline(" ".join(body)))


def split_name(lines):
    """The title (first "#" heading), the Name section's text (without it) and the rest."""
    title = ""
    rest = []
    name = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if not title and line.startswith("# "):
            title = line[2:].strip()
            i += 1
            continue
        if re.match(r"^##\s+Name\s*$", line.strip()):
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("#"):
                if lines[i].strip():
                    body.append(lines[i].strip())
                i += 1
            name = " ".join(body)
            continue
        rest.append(line)
        i += 1
    return title, name, rest


def read(path, values):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@%s@" % key, value)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        raise SystemExit("%s: no value for %s" % (path, ", ".join(sorted(set(left)))))
    return text.splitlines()


def main():
    ap = argparse.ArgumentParser(description="markdown reference pages to a roff manual page")
    ap.add_argument("--name", required=True)
    ap.add_argument("--section", default="1")
    ap.add_argument("--date", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--manual", default="User Commands")
    ap.add_argument("--summary", help="the NAME line's text when MAIN has no Name section")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    ap.add_argument("--part", action="append", nargs="+", default=[], metavar="TITLE FILE")
    ap.add_argument("--output", required=True)
    ap.add_argument("main")
    args = ap.parse_args()
    values = dict(v.split("=", 1) for v in args.set)

    _, name, rest = split_name(read(args.main, values))
    if name is None:
        if not args.summary:
            raise SystemExit("%s: no Name section and no --summary" % args.main)
        name = "%s - %s" % (args.name, args.summary)
    out = Writer()
    out.lines.append('.\\" Made by md2man.py from the reference pages of docs/; edit those.')
    out.macro("TH", args.name, args.section, args.date,
              args.source, args.manual)
    # Left-aligned text: the pages hold long code words a justified line could not spread.
    out.macro("ad", "l")
    out.macro("SH", "NAME")
    prog, _, what = name.partition(" - ")
    out.text(code_text(prog.strip().strip("`")) + " \\- " + inline(what.strip()))
    convert(rest, out, {2: "SH", 3: "SS"})
    for part in args.part:
        if len(part) < 2:
            raise SystemExit("--part needs a title and at least one page")
        out.heading("SH", part[0].upper())
        for path in part[1:]:
            convert(read(path, values), out, {1: "SS"})
    with open(args.output, "w", encoding="ascii") as f:
        f.write("\n".join(out.lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
