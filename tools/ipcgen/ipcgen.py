#!/usr/bin/env python3
"""Generates the C++ headers of one package of remote interfaces from its description.

    ipcgen.py --include-dir <dir> --out <directory> <description>
    ipcgen.py --list <description>
    ipcgen.py --sources <description>

--include-dir is the directory, relative to an include root, under which the headers are
included ("nativeHelpers/ipc_generated/odagent"); --out is where they are written. --list prints the
names of the headers that the description produces, one per line; --sources the description and
the files it includes. The description format is
documented in ipcdesc.py.
"""

import argparse
import os
import sys

# The build runs this from the source tree, which must stay free of compiled modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cppemit  # noqa: E402
import ipcdesc  # noqa: E402


def write(path, text):
    # Through a temporary file, so that a reader never sees half a header.
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as written:
        written.write(text)
    os.replace(temporary, path)


def main(argv):
    parser = argparse.ArgumentParser(description="Generates remote-interface headers.")
    parser.add_argument("description")
    parser.add_argument("--out")
    parser.add_argument("--include-dir")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--sources", action="store_true")
    args = parser.parse_args(argv)

    try:
        with open(args.description, encoding="utf-8") as source:
            package = ipcdesc.parse(source.read(), args.description)
    except (OSError, UnicodeDecodeError) as error:
        print("ipcgen: %s" % error, file=sys.stderr)
        return 1
    except ipcdesc.DescriptionError as error:
        print("ipcgen: %s" % error, file=sys.stderr)
        return 1

    if args.sources:
        # The description and every file it includes, for the build's dependencies.
        for path in package.sources:
            print(os.path.abspath(path))
        return 0
    if args.list:
        for letter in package.headers:
            print(package.header_file(letter))
        return 0
    if not args.out or not args.include_dir:
        parser.error("--out and --include-dir are needed to generate")

    os.makedirs(args.out, exist_ok=True)
    for name, text in cppemit.emit(package, args.include_dir.rstrip("/")).items():
        write(os.path.join(args.out, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
