#!/usr/bin/env python3
"""The manual pages (docs/man/*.1.md) against the programs' own --help.

Every option that a program's --help lists is in its page, every option that the page's
OPTIONS section lists is one the program has, and every command vpctl lists is in
vpctl(1): a new option or command cannot be left out of its page, nor an old one linger.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])")
# A command line of vpctl's help: two blanks, the command (one or two words), its argument
# names in capitals, then the description after two or more blanks.
COMMAND = re.compile(r"^  ([a-z][a-z0-9-]*(?: [a-z][a-z0-9-]*)?)(?: [A-Z][A-Z.:]*)*\s{2,}\S", re.M)


def plain(markdown):
    """The page's text without its Markdown escapes and emphasis."""
    return markdown.replace("\\-", "-").replace("**", "").replace("*", "")


def section(markdown, title):
    m = re.search(r"^# %s\n(.*?)(?=^# |\Z)" % re.escape(title), markdown, re.M | re.S)
    return m.group(1) if m else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    bindir = ap.parse_args().bin
    failures = 0
    passed = 0

    def check(cond, what):
        nonlocal failures, passed
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if cond:
            passed += 1
        else:
            failures += 1

    for program in ("brevio", "vpctl", "skerra"):
        exe = os.path.join(bindir, program)
        if not os.path.exists(exe):
            print("skip %s: not built" % program)
            continue
        run = subprocess.run([exe, "--help"], capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        check(run.returncode == 0 and run.stdout.strip() != "", "%s --help prints its usage and exits 0" % program)
        helptext = run.stdout
        with open(os.path.join(ROOT, "docs", "man", program + ".1.md")) as f:
            page = f.read()
        text = plain(page)
        page_options = set(OPTION.findall(text))
        help_options = set(OPTION.findall(helptext))
        missing = sorted(help_options - page_options)
        check(not missing, "%s(1) has every option of %s --help%s" % (program, program,
                                                                    (": missing " + " ".join(missing)) if missing else ""))
        listed = set(OPTION.findall(plain(section(page, "OPTIONS"))))
        stale = sorted(listed - help_options)
        check(not stale, "every option in the OPTIONS of %s(1) is one %s has%s" % (
            program, program, (": not in --help: " + " ".join(stale)) if stale else ""))
        if program == "vpctl":
            commands = sorted(set(COMMAND.findall(helptext)))
            flat = " ".join(text.split())
            absent = [c for c in commands if c not in flat]
            check(commands and not absent, "vpctl(1) has every command of vpctl --help%s" % (
                (": missing " + ", ".join(absent)) if absent else ""))
    print("%d passed, %d failed" % (passed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
