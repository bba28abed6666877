#!/usr/bin/env python3
"""Writes the linker script that gathers the code short commands run (src/cli/hot_text.ld).

    hot_text.py MAP PROGRAM OUT CALLGRIND_FILE...

MAP is GNU ld's link map of PROGRAM; each CALLGRIND_FILE a callgrind profile of one run of it,
taken with --dump-instr=yes. Every input section of the program's code that ran is named in
OUT, in the order the link placed them, as one output section put before .text. A function
runs in its own section when it is inline (a COMDAT group); other code moves with its whole
object file.
"""
import bisect
import re
import subprocess
import sys


def text_sections(map_path):
    """(address, size, section, input file) of every input section of the code, by address."""
    sections = []
    in_text = False
    pending = None
    with open(map_path) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if re.match(r"^\.\S", line):
                in_text = line.split()[0] in (".text", ".text.tarvic_hot")
                continue
            if not in_text:
                continue
            alone = re.match(r"^ (\.text\S*)\s*$", line)
            if alone:
                pending = alone.group(1)
                continue
            entry = re.match(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if entry:
                name = entry.group(1) or pending
                pending = None
                size = int(entry.group(3), 16)
                if name and size > 0:
                    sections.append((int(entry.group(2), 16), size, name, entry.group(4)))
    sections.sort()
    return sections


def executed(profile_path, program_name, main_offset):
    """Offsets in the program of every instruction the profile saw run."""
    objects, functions = {}, {}
    current_object = current_function = None
    address = 0
    main_address = None
    seen = set()
    with open(profile_path) as lines:
        for line in lines:
            line = line.rstrip("\n")
            named = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line)
            if named:
                kind, number, name = named.groups()
                table = objects if kind.endswith("ob") else functions
                if name:
                    table[number] = name
                if kind == "ob":
                    current_object = objects.get(number)
                elif kind == "fn":
                    current_function = functions.get(number)
                continue
            if not current_object or not current_object.endswith("/" + program_name):
                continue
            position = re.match(r"^(0x[0-9a-f]+|\+\d+|-\d+|\*)(\s|$)", line)
            if not position:
                continue
            token = position.group(1)
            if token.startswith("0x"):
                address = int(token, 16)
            elif token.startswith("+"):
                address += int(token[1:])
            elif token.startswith("-"):
                address -= int(token[1:])
            seen.add(address)
            if current_function == "main" and main_address is None:
                main_address = address
    if main_address is None:
        sys.exit(f"{profile_path}: main of {program_name} never ran")
    base = main_address - main_offset
    return {a - base for a in seen}


def pattern(section, input_file):
    member = re.match(r".*/([^/]+\.a)\(([^)]+)\)$", input_file)
    if section != ".text":
        return f"*({section})"
    if member:
        return f"*{member.group(1)}:{member.group(2)}(.text)"
    return f"*{input_file.rsplit('/', 1)[-1]}(.text)"


def main():
    map_path, program, out_path, *profiles = sys.argv[1:]
    sections = text_sections(map_path)
    starts = [s[0] for s in sections]
    symbols = subprocess.run(["nm", program], capture_output=True, text=True, check=True).stdout
    main_offset = next(int(f[0], 16) for f in map(str.split, symbols.splitlines())
                       if len(f) == 3 and f[2] == "main")
    used = set()
    for profile in profiles:
        for address in executed(profile, program.rsplit("/", 1)[-1], main_offset):
            i = bisect.bisect_right(starts, address) - 1
            if i >= 0 and address < sections[i][0] + sections[i][1]:
                used.add(i)
    patterns = []
    for i in sorted(used):
        _, _, section, input_file = sections[i]
        # Start-up, exit and cold code has sections of its own already.
        if re.match(r"^\.text\.(startup|exit|unlikely|hot)(\.|$)", section):
            continue
        p = pattern(section, input_file)
        if p not in patterns:
            patterns.append(p)
    with open(out_path, "w") as out:
        out.write("/* The code that short commands run, gathered in one place: each page of code a\n"
                  "   command first runs costs it a page fault, so the fewer pages it spans, the\n"
                  "   fewer faults; the program maps the range in one call at start (main.cc).\n"
                  "   Written by bench/hot_text.sh from profiles of those commands; a name no\n"
                  "   longer in the program is simply not matched. */\n")
        out.write("SECTIONS\n{\n  .text.tarvic_hot :\n  {\n"
                  "    PROVIDE_HIDDEN(tarvic_hot_text_start = .);\n")
        for p in patterns:
            out.write(f"    {p}\n")
        out.write("    PROVIDE_HIDDEN(tarvic_hot_text_end = .);\n  }\n}\nINSERT BEFORE .text;\n")
    print(f"{len(patterns)} sections, {sum(sections[i][1] for i in used)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
