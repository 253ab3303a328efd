#!/usr/bin/env python3
"""Renders qorvel-pack's man page as a terminal shows it and checks that the
top-level --help and every command's --help stand in it line for line, so a
character roff would eat or change (a minus set as a hyphen, a backslash, a
line starting with a dot) shows up as a difference.

    check_man_page.py PACKER PAGE.1.gz
"""
import gzip
import re
import subprocess
import sys


def help_text(packer, *args):
    return subprocess.run([packer, *args, "--help"], capture_output=True, text=True,
                          check=True).stdout


def rendered_lines(page):
    source = gzip.open(page).read() if page.endswith(".gz") else open(page, "rb").read()
    run = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rcR=1", "-ww"], input=source,
                         capture_output=True, check=True)
    if run.stderr:
        sys.exit(f"FAIL: groff warns about {page}:\n{run.stderr.decode()}")
    # Text under a section heading is indented by the same amount throughout.
    return [line.rstrip()[7:] if line.startswith(" " * 7) else line.rstrip()
            for line in run.stdout.decode().split("\n")]


def contains_block(lines, block):
    return any(lines[i:i + len(block)] == block for i in range(len(lines) - len(block) + 1))


def main():
    packer, page = sys.argv[1:3]
    lines = rendered_lines(page)
    top = help_text(packer)
    commands = re.findall(r"^  ([a-z]+) ", top.split("\nCommands:\n", 1)[1].split("\n\n")[0],
                          re.M)
    failed = False
    for args in [[]] + [[command] for command in commands]:
        block = [line.rstrip() for line in help_text(packer, *args).rstrip("\n").split("\n")]
        if not contains_block(lines, block):
            print(f"FAIL: the man page does not show `qorvel-pack {' '.join(args + ['--help'])}`"
                  " as it is", file=sys.stderr)
            failed = True
    if not commands:
        sys.exit("FAIL: no commands in qorvel-pack --help")
    if failed:
        print("rendered page:\n" + "\n".join(lines), file=sys.stderr)
        sys.exit(1)
    print(f"man page shows the help of qorvel-pack and of {', '.join(commands)}")


main()
