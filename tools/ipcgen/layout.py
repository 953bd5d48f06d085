"""Line breaking of the generated C++: the few shapes cppemit writes, laid out as clang-format
lays them out under the tree's .clang-format (120 columns, 4 blanks, continuation lines 4 more,
arguments packed and aligned after the bracket). The generator's test runs clang-format on the
generated headers, so a shape that drifts from it shows there.

Every function returns the lines of one statement or declaration; the first line carries its
indentation as given.
"""

LIMIT = 120


def indent_of(text):
    return text[: len(text) - len(text.lstrip(" "))]


def _fits(lines):
    return all(len(line) <= LIMIT for line in lines)


def _is_literal(part):
    return part.startswith('"') or part.startswith('L"')


def _split_point(content, room):
    """Where a string literal's content is cut to fit room columns (its closing quote
    excluded): after the last blank, else the last '/', else the last other character that is
    no letter or digit, else at room; None when nothing fits."""
    blank = slash = other = None
    for index, char in enumerate(content[:room]):
        if index + 1 >= len(content):
            break
        if char == " ":
            blank = index
        elif char == "/":
            slash = index
        if not char.isalnum():
            other = index
    for point in (blank, slash, other):
        if point:
            return point + 1
    return room if 0 < room < len(content) else None


def _split_literal(column, literal, tail):
    """The pieces of literal + tail written from column on, each piece a literal of its own
    on the lines below aligned with the first."""
    prefix = 'L"' if literal.startswith('L"') else '"'
    content, pieces = literal[len(prefix) : -1], []
    while column + len(prefix) + len(content) + 1 + len(tail) > LIMIT:
        point = _split_point(content, LIMIT - column - len(prefix) - 1)
        if point is None:
            break
        pieces.append(prefix + content[:point] + '"')
        content = content[point:]
    pieces.append(prefix + content + '"' + tail)
    return pieces


class Filled(list):
    """Lines, and how many string literals had to be split to fit them."""

    splits = 0


def _literal_parts(part):
    cut = part.rindex('"') + 1
    return part[:cut], part[cut:]


def fill(first, parts, indent, literal_below=False):
    """parts packed into lines: the first one after first, the others on as far as they fit,
    then on lines that start at indent. A string literal that does not fit whole is split into
    pieces aligned below its start, and the next part starts a new line. The first part is split
    where it stands; a later one is split as if it started a line, and stays on the line before
    when its first piece fits there (in a braced list it never stays)."""
    lines, current, broken = Filled(), first, False
    for index, part in enumerate(parts):
        joint = "" if index == 0 else " "
        pieces = [part]
        if _is_literal(part):
            literal, tail = _literal_parts(part)
            start = len(current) + len(joint) if index == 0 else len(indent)
            pieces = _split_literal(start, literal, tail)
        if index > 0 and (broken or len(current) + 1 + len(pieces[0]) > LIMIT or
                          (len(pieces) > 1 and literal_below)):
            lines.append(current)
            current, joint = indent, ""
        column = len(current) + len(joint)
        broken = len(pieces) > 1
        lines.splits += len(pieces) - 1
        for piece in pieces[:-1]:
            lines.append(current + joint + piece)
            current, joint = " " * column, ""
        current += joint + pieces[-1]
    lines.append(current)
    return lines


def _with_commas(items, tail):
    return [item + ("," if index + 1 < len(items) else tail) for index, item in enumerate(items)]


def call(head, items, tail, continuation=None, declaration=False):
    """head + items + tail, head ending in the opening bracket: on one line when it fits; else
    the items packed after the bracket and aligned with it, or below the head at the
    continuation column, whichever clang-format prefers. A function declaration that fits
    neither way has its name below the result type."""
    one_line = head + ", ".join(items) + tail
    if len(one_line) <= LIMIT:
        return [one_line]
    if not items:
        if declaration and tail == ") override" and len(head) + 1 <= LIMIT:
            return [head + ")", indent_of(head) + "    override"]
        if declaration and " " in head.strip():
            result, name = head.rsplit(" ", 1)
            return [result, indent_of(head) + name + tail]
        return [one_line]
    parts = _with_commas(items, tail)
    braced = head.endswith("{")
    aligned = fill(head, parts, " " * len(head), braced)
    column = continuation if continuation is not None else len(indent_of(head)) + 4
    below = fill(" " * column, parts, " " * column, braced)
    below.insert(0, head.rstrip())
    if declaration and not _fits(aligned) and not _fits(below) and " " in head.strip():
        result, name = head.rsplit(" ", 1)
        return [result] + call(indent_of(head) + name, items, tail, declaration=True)
    if (_fits(below), -below.splits) != (_fits(aligned), -aligned.splits):
        return max(aligned, below, key=lambda lines: (_fits(lines), -lines.splits))
    # A break after the bracket costs about as much as one between arguments; in a declaration
    # as much as three.
    allowance = 2 if declaration else 0
    return aligned if len(aligned) <= len(below) + allowance else below


def assignment(left, head, items, tail):
    """left = head(items)tail: on one line; else with the right side whole on the next line;
    else broken as a call, after the '=' too unless that costs a line."""
    one_line = "%s = %s%s%s" % (left, head, ", ".join(items), tail)
    if len(one_line) <= LIMIT:
        return [one_line]
    right = indent_of(left) + "    " + head + ", ".join(items) + tail
    if len(right) <= LIMIT or not items:
        return [left + " =", right]
    whole = call(left + " = " + head, items, tail)
    below = [left + " ="] + call(indent_of(left) + "    " + head, items, tail)
    if _fits(below) and (len(below) <= len(whole) or not _fits(whole)):
        return below
    return whole


def initialised(left, literal, tail=";"):
    """left = literal;, the literal on the next line when the line is too long, split after
    the '=' when it is too long for a line of its own."""
    one_line = "%s = %s%s" % (left, literal, tail)
    below = indent_of(left) + "    " + literal + tail
    if len(one_line) <= LIMIT:
        return [one_line]
    if len(below) <= LIMIT:
        return [left + " =", below]
    # Too long anyway: split where it stands.
    return fill(left + " = ", [literal + tail], "")


def class_head(name, bases):
    """The first lines of a final class with public bases: one base a line, aligned after the
    colon, when they do not fit on one, or below the name when that is still too long."""
    one_line = "class %s final : %s {" % (name, ", ".join("public " + b for b in bases))
    if len(one_line) <= LIMIT:
        return [one_line]
    head = "class %s final : " % name
    parts = _with_commas(["public " + b for b in bases], " {")
    aligned = [(head if index == 0 else " " * len(head)) + part for index, part in enumerate(parts)]
    if _fits(aligned):
        return aligned
    lines = ["class %s final" % name]
    for index, part in enumerate(parts):
        lead = "    : " if index == 0 else "      "
        if len(lead + part) > LIMIT and "<" in part:
            # A base too long for its line has its template arguments broken.
            opening, closing = part.index("<") + 1, part.rindex(">")
            lines.extend(call(lead + part[:opening], part[opening:closing].split(", "), part[closing:],
                              continuation=len(lead) + 4))
        else:
            lines.append(lead + part)
    return lines


def inline_function(head, body, initialiser=None):
    """A function defined in its class: on one line when it fits, else the constructor's
    initialiser and the braces on lines of their own. body is one statement or empty."""
    indent = indent_of(head)
    init = " : " + initialiser if initialiser else ""
    one_line = "%s%s {%s}" % (head, init, " " + body + " " if body else "")
    if len(one_line) <= LIMIT:
        return [one_line]
    lines = [head]
    if initialiser and len(head + init) <= LIMIT:
        lines = [head + init]
    elif initialiser:
        lines.append(indent + "    : " + initialiser)
    lines.append(indent + "{")
    if body:
        lines.append(indent + "    " + body)
    lines.append(indent + "}")
    return lines


def column_list(head, items, tail):
    """head {items} tail, a braced list of many short items: on one line when it fits, else in
    aligned columns, as many as keep the fewest lines."""
    one_line = head + ", ".join(items) + tail
    if len(one_line) <= LIMIT:
        return [one_line]
    if len(items) < 6:
        return call(head, items, tail)
    lengths = [len(item) + 1 for item in items[:-1]] + [len(items[-1])]
    end_lengths = lengths[:-1] + [len(items[-1]) + len(tail)]
    room = LIMIT - len(head) + 1
    formats = []
    for columns in range(1, LIMIT // 3 + 1):
        sizes, smallest = [0] * columns, [LIMIT] * columns
        full_row = False
        for index in range(len(items)):
            column = index % columns
            full_row = full_row or column == columns - 1
            length = end_lengths[index] if column == columns - 1 else lengths[index]
            sizes[column] = max(sizes[column], length)
            smallest[column] = min(smallest[column], length)
        if not full_row:
            break
        width = columns - 1 + sum(sizes)
        if any(sizes[c] - smallest[c] > 10 for c in range(columns - 1)):
            continue
        if width > LIMIT and columns > 1:
            continue
        formats.append((columns, sizes, width, -(-len(items) // columns)))
    best = None
    for columns, sizes, width, line_count in reversed(formats):
        if width <= room or columns == 1:
            if best is not None and line_count > best[3]:
                break
            best = (columns, sizes, width, line_count)
    columns, sizes = best[0], best[1]
    lines, current = [], head
    for index, item in enumerate(items):
        column = index % columns
        if column == 0 and index > 0:
            lines.append(current.rstrip())
            current = " " * len(head)
        text = item + ("," if index + 1 < len(items) else tail)
        current += text + " " * (sizes[column] - lengths[index] + 1 if column < columns - 1 else 0)
    lines.append(current.rstrip())
    return lines


def variable(type_, rest):
    """A variable's declaration, type_ rest: the name below the type when too long."""
    one_line = type_ + " " + rest
    if len(one_line) <= LIMIT:
        return [one_line]
    return [type_, indent_of(type_) + "    " + rest]


def deleted(head, parameter):
    """head(parameter) = delete;, a deleted member: broken before 'delete', else after the
    bracket."""
    one_line = head + parameter + ") = delete;"
    if len(one_line) <= LIMIT:
        return [one_line]
    if len(head + parameter + ") =") <= LIMIT:
        return [head + parameter + ") =", indent_of(head) + "    delete;"]
    return [head, indent_of(head) + "    " + parameter + ") = delete;"]


def call_with_lambda(head, items, lambda_head, body, close):
    """head(items, lambda_head body close: a call whose last argument is a lambda; the lambda
    body is indented from the line the lambda starts on."""
    indent = indent_of(head)
    one_line = head + ", ".join(items + [lambda_head])
    if len(one_line) <= LIMIT:
        return [one_line] + [indent + "    " + line for line in body] + [indent + close]
    if " = " in head:
        # An assignment breaks after the '=' first.
        left, right = head.split(" = ", 1)
        below = indent + "    " + right + ", ".join(items + [lambda_head])
        if len(below) <= LIMIT:
            return [left + " =", below] + [indent + "        " + line for line in body] + [indent + "    " + close]
    lines = call(head, items + [lambda_head], "")
    start = " " * (len(lines[-1]) - len(lambda_head))
    return lines + [start + "    " + line for line in body] + [start + close]


def constructed(head, template_items, name, argument, tail):
    """head<template items> name(argument)tail, a variable made by a constructor call: when
    too long, the argument goes below; when the type and the name do not fit on one line, the
    name goes below the type."""
    type_lines = call(head, template_items, ">")
    made = "%s(%s)%s" % (name, argument, tail)
    indent = indent_of(head) + "    "
    if len(type_lines) == 1 and len(type_lines[0] + " " + made) <= LIMIT:
        return [type_lines[0] + " " + made]
    if len(type_lines) == 1 and len(type_lines[0] + " " + name + "(") <= LIMIT:
        return [type_lines[0] + " " + name + "(", indent + argument + ")" + tail]
    return type_lines + [indent + made]


def member_template(object_, member, items, tail):
    """object_ member<items>tail, a call of a member template: its arguments aligned after the
    '<'; when that takes fewer breaks between them, the member goes below the object."""
    one_line = object_ + member + ", ".join(items) + tail
    if len(one_line) <= LIMIT:
        return [one_line]
    together = call(object_ + member, items, tail)
    below = [object_] + call(indent_of(object_) + "    " + member, items, tail)
    return below if len(below) - 1 < len(together) and _fits(below) else together
