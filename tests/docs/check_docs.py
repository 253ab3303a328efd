#!/usr/bin/env python3
"""Checks README.md and docs/*.md against the tree and the packer: every
relative link leads to a file that exists (and to a heading of it, by
GitHub's heading anchors), and every --option they name is one that
`qorvel-pack --help` or a command's --help lists.

Options of other tools are told apart in two ways: a command line, in a code
block or in inline code, that starts another program (wine, cmake,
bench/run.sh, ...) is that program's, and the few options of other tools
named on their own in prose are listed in OTHER_TOOLS_OPTIONS below. What
--arg and --env store is the application's and is not checked.

    check_docs.py SOURCE_DIR QORVEL_PACK
"""
import os
import re
import subprocess
import sys

# Programs whose command lines in code blocks carry their own options.
OTHER_COMMANDS = {
    "wine", "cmake", "ctest", "cpack", "echo", "bench/run.sh", "bench/gen_app.py",
    "tests/wine/run.sh",
}

# Options of other tools that the prose names, with the tool.
OTHER_TOOLS_OPTIONS = {
    "--name": "any option, as in \"--name value\"",
    "--only": "bench/run.sh",
    "--baseline": "bench/run.sh",
    "--rounds": "bench/run.sh",
}

OPTION = re.compile(r"(?<![\w-])--[A-Za-z][\w-]*\*?")
LINK = re.compile(r"!?\[([^\]]*)\]\(([^)\s]+)\)")
STORED_VALUE = re.compile(r"(--(?:arg|env))[ =](\"[^\"]*\"|'[^']*'|\S+)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def split_blocks(text):
    """The text's lines as (in_code_block, line): fenced blocks, and indented
    blocks that follow a blank line."""
    out, fenced, indented, previous_blank = [], False, False, True
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            out.append((True, line))
            continue
        if fenced:
            out.append((True, line))
            continue
        if line.startswith("    ") and (indented or previous_blank):
            indented = True
        elif line.strip():
            indented = False
        out.append((indented, line))
        previous_blank = not line.strip()
    return out


def strip_inline_code(text):
    return re.sub(r"`[^`]*`", "", text)


def slug(title):
    """GitHub's anchor for a heading: the rendered text, lower case, with
    everything but letters, digits, "_", "-" and blanks dropped and blanks
    turned into "-"."""
    title = LINK.sub(lambda m: m.group(1), title)
    title = title.replace("`", "").replace("*", "").lower()
    title = re.sub(r"[^\w\- ]", "", title)
    return title.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    with open(path, encoding="utf-8") as f:
        for in_code, line in split_blocks(f.read()):
            m = None if in_code else HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else "%s-%d" % (base, n))
    return found


def link_problems(doc, text):
    problems = []
    prose = "\n".join(strip_inline_code(l) if not c else "" for c, l in split_blocks(text))
    for m in LINK.finditer(prose):
        target = m.group(2)
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # a URL, not a file of the tree
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if not os.path.exists(resolved):
            problems.append("dead link %s" % target)
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            problems.append("no heading for the anchor of %s" % target)
    return problems


def runs_other_command(command_line):
    # Variables set for the command come first; a script may be named from
    # another directory.
    words = [w for w in command_line.split() if not re.match(r"^[A-Z_]+=", w)]
    return bool(words) and re.sub(r"^(\.\./|\./)+", "", words[0]) in OTHER_COMMANDS


def options_of(command_line):
    # What --arg and --env hold is the application's, not the packer's.
    command_line = STORED_VALUE.sub(r"\1", command_line)
    return OPTION.findall(command_line)


def named_options(text):
    """The options the text names, leaving out command lines of other programs,
    in code blocks (a line ending in a backslash goes on on the next) and in
    inline code."""
    names, other_command, continued, prose = [], False, False, []
    for in_code, line in split_blocks(text) + [(True, "")]:
        if not in_code:
            prose.append(line)
            continue
        # Inline code may run over a line break, so prose goes by paragraph.
        paragraph = "\n".join(prose)
        prose = []
        for part in paragraph.split("\n\n"):
            for span in re.findall(r"`([^`]*)`", part):
                if not runs_other_command(span):
                    names += options_of(span)
            names += options_of(strip_inline_code(part))
        if not continued:
            other_command = runs_other_command(line)
        continued = line.rstrip().endswith("\\")
        if not other_command:
            names += options_of(line)
    return names


def packer_options(packer):
    def help_text(*command):
        return subprocess.run([packer, *command, "--help"], check=True, capture_output=True,
                              text=True).stdout
    top = help_text()
    commands = re.findall(r"^  ([a-z]+) ", top.split("Commands:", 1)[1], re.M)
    if not commands:
        sys.exit("no commands in qorvel-pack --help")
    options = set(OPTION.findall(top))
    for command in commands:
        options |= set(OPTION.findall(help_text(command)))
    return options


def main():
    source_dir, packer = sys.argv[1], sys.argv[2]
    known = packer_options(packer)
    docs_dir = os.path.join(source_dir, "docs")
    docs = [os.path.join(source_dir, "README.md")] + sorted(
        os.path.join(docs_dir, name) for name in os.listdir(docs_dir) if name.endswith(".md"))
    failures = 0
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        problems = link_problems(doc, text)
        for name in sorted(set(named_options(text))):
            if name in OTHER_TOOLS_OPTIONS:
                continue
            if name.endswith("*"):
                if not any(o.startswith(name[:-1]) for o in known):
                    problems.append("no packer option matches %s" % name)
            elif name not in known:
                problems.append("unknown option %s (not in qorvel-pack --help)" % name)
        for problem in problems:
            print("%s: %s" % (os.path.relpath(doc, source_dir), problem))
        failures += len(problems)
    if failures:
        sys.exit(1)
    print("%d files checked" % len(docs))


if __name__ == "__main__":
    main()
