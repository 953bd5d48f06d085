"""Included descriptions: the line `include <path>` at the top level of a description takes the
declarations of another file, named relative to the including one, into the same package. An
included file has no package line and starts without a namespace; after it, the including file
goes on in the namespace it had before the include line.
"""

import os
import re

_INCLUDE = re.compile(r"include\s+(\S+)$")

# The markers that expand() puts around the lines of an included file.
ENTER = object()
LEAVE = object()


class SourceLine(int):
    """A line number that knows its file, so that an error names the included file."""

    def __new__(cls, number, path):
        line = super().__new__(cls, number)
        line.path = path
        return line


def expand(text, path, make_error, sources=None, _stack=()):
    """[(SourceLine, raw line or ENTER or LEAVE)] of text, each include line replaced by the lines
    of its file between ENTER and LEAVE. make_error(path, line, message) makes the exception
    raised for a file that cannot be read or includes itself. sources, a list, receives the path
    of every file read, this one first."""
    if sources is not None:
        sources.append(path)
    stack = _stack + (os.path.realpath(path),)
    lines = []
    for number, raw in enumerate(text.splitlines(), start=1):
        line = SourceLine(number, path)
        content = raw.split("#", 1)[0].rstrip()
        match = _INCLUDE.match(content)
        if not match:
            lines.append((line, raw))
            continue
        included = os.path.join(os.path.dirname(path), match.group(1))
        if os.path.realpath(included) in stack:
            raise make_error(path, line, "'%s' includes itself" % match.group(1))
        try:
            with open(included, encoding="utf-8") as source:
                included_text = source.read()
        except (OSError, UnicodeDecodeError) as error:
            raise make_error(path, line, "cannot read '%s': %s" % (match.group(1), error))
        lines.append((line, ENTER))
        lines.extend(expand(included_text, included, make_error, sources, stack))
        lines.append((line, LEAVE))
    return lines
