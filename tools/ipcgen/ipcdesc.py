"""The description of one package of remote interfaces, and its parser.

A description is a line-based text file. Blank lines and everything after '#' are ignored.
Top-level lines start in the first column; member lines (fields, methods) are indented and
belong to the structure or interface above them.

    package <name> [headers=i,p,s,e,f,w]
        The package's name names its headers (<name>_i.h ...) and its registration
        (oipc::CProxyServantRegistration_<name>). The headers: i interfaces and structures,
        p proxies, s servants, e exceptions, f type infos and registration, w wire names and
        the method table. Without f the type infos and the registration close the s header.
        Default: i,p,s,e,f,w.
    namespace <java.package>
        The Java package of the declarations that follow.
    exception <Name>
        A Java exception class that methods may declare.
    structure <Name>
        <type> <Field>                 (fields in wire order)
    interface <Name> [root=<root name>] [generic-object]
        <result> <method>([secret] <type> <name>, ...) [throws <Exception>, ...]
        const <NAME> = "<text>"        (a named text: the static get_<NAME>(), a wide string)
        A parameter list may go on over the following lines up to its closing parenthesis.
        secret: the argument is a password or an auth value; whoever records calls from the
        method table writes a placeholder in its place (the wire is the same).
        root: the name under which a server publishes the object (get_IPC_ROOT_NAME).
        generic-object: GetClassName returns the registry's own text of the generic remote
        object's name, from which the registry makes its alias by pointer identity.
    register <Interface> ...
        Registration order; every interface exactly once. Several lines append.
        Default: the order of declaration.
    include <path>
        The declarations of another file into this package (see ipcinclude.py).

Types: string, int, boolean (results and fields), long (fields), void (results), the simple
or Java name of an interface or structure of the package, and <string or structure>[] for an
array.
"""

import re

import ipcinclude

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
JAVA_NAME = IDENT + r"(?:\." + IDENT + r")*"
HEADER_LETTERS = ("i", "p", "s", "e", "f", "w")
# Parameters after these many cannot be marked secret (the method table keeps a bit mask).
MAX_SECRET_POSITION = 64


class DescriptionError(Exception):
    def __init__(self, path, line, message):
        super().__init__("%s:%d: %s" % (getattr(line, "path", path), line, message))


class Decl:
    """A named declaration of the package: interface, structure or exception."""

    def __init__(self, java_package, name, line):
        self.java_package = java_package
        self.name = name
        self.line = line

    @property
    def java_name(self):
        return self.java_package + "." + self.name

    @property
    def cpp_namespace(self):
        return "::".join(self.java_package.split("."))

    @property
    def cpp_qualified(self):
        return "::" + self.cpp_namespace + "::" + self.name


class Exception_(Decl):
    @property
    def cpp_namespace(self):
        return "oipc::exceptions::" + "::".join(self.java_package.split("."))


class Structure(Decl):
    def __init__(self, java_package, name, line):
        super().__init__(java_package, name, line)
        self.fields = []  # [(TypeRef, name, line)]

    @property
    def serializer(self):
        return "C%sSerializable" % self.name


class Interface(Decl):
    def __init__(self, java_package, name, line, root=None, generic_object=False):
        super().__init__(java_package, name, line)
        self.root = root
        self.generic_object = generic_object
        self.methods = []
        self.constants = []  # [(name, text, line)]

    @property
    def proxy(self):
        return "C%sProxy" % self.name

    @property
    def proxy_methods(self):
        return "C%sProxyImplMethodsT" % self.name

    @property
    def servant(self):
        return "C%sServant" % self.name

    @property
    def servant_base(self):
        return "C%sServantBase" % self.name


class TypeRef:
    """A type as written in the description, resolved against the package's declarations."""

    PRIMITIVES = ("string", "int", "boolean", "long", "void")

    def __init__(self, text, line):
        self.text = text
        self.line = line
        self.kind = None  # one of PRIMITIVES, "interface", "structure", "array"
        self.decl = None  # Interface or Structure
        self.element = None  # TypeRef of an array's items

    @property
    def wire_token(self):
        if self.kind in ("string", "int"):
            return self.kind
        if self.kind in ("interface", "structure"):
            return self.decl.java_name
        if self.kind == "array":
            return self.element.wire_token + "[]"
        raise AssertionError("no wire token for " + self.kind)


class Method:
    def __init__(self, name, result, params, throws, line):
        self.name = name
        self.result = result  # TypeRef
        self.params = params  # [(TypeRef, name)]
        self.secrets = set()  # positions in params, from 0, of the secret arguments
        self.throws_names = throws
        self.throws = []  # [Exception_]
        self.line = line
        self.number = 0  # position in the interface, from 1

    @property
    def wire_name(self):
        return self.name + "".join("_" + t.wire_token for t, _ in self.params)

    @property
    def invoke_name(self):
        return "Invoke_%d_%s" % (self.number, self.name)


class Package:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.headers = list(HEADER_LETTERS)
        self.decls = []  # in order of declaration
        self.register_names = []  # [(name, line)]
        self.registered = []  # [Interface], resolved
        self.sources = []  # the description and the files it includes

    def of_kind(self, cls):
        return [d for d in self.decls if type(d) is cls]

    @property
    def interfaces(self):
        return self.of_kind(Interface)

    @property
    def structures(self):
        return self.of_kind(Structure)

    @property
    def exceptions(self):
        return self.of_kind(Exception_)

    def header_file(self, letter):
        return "%s_%s.h" % (self.name, letter)

    @property
    def registration_header(self):
        return "f" if "f" in self.headers else "s"


_PACKAGE = re.compile(r"package\s+(%s)((?:\s+\S+)*)$" % IDENT)
_NAMESPACE = re.compile(r"namespace\s+(%s)$" % JAVA_NAME)
_EXCEPTION = re.compile(r"exception\s+(%s)$" % IDENT)
_STRUCTURE = re.compile(r"structure\s+(%s)$" % IDENT)
_INTERFACE = re.compile(r"interface\s+(%s)((?:\s+\S+)*)$" % IDENT)
_REGISTER = re.compile(r"register((?:\s+%s)+)$" % JAVA_NAME)
_TYPE = r"%s(?:\[\])?" % JAVA_NAME
_FIELD = re.compile(r"(%s)\s+(%s)$" % (_TYPE, IDENT))
_METHOD = re.compile(r"(%s)\s+(%s)\s*\(([^)]*)\)(?:\s+throws\s+(%s(?:\s*,\s*%s)*))?$"
                     % (_TYPE, IDENT, JAVA_NAME, JAVA_NAME))
_PARAM = re.compile(r"(secret\s+)?(%s)\s+(%s)$" % (_TYPE, IDENT))
_CONSTANT = re.compile(r'const\s+(%s)\s*=\s*"([A-Za-z0-9_.:/ -]*)"$' % IDENT)


def parse(text, path):
    """Parses and checks a description; raises DescriptionError at the first fault."""
    package = Package(path)
    java_package = None
    owner = None  # the Structure or Interface whose members follow
    outer_namespaces = []  # the namespaces of the files that include the current one

    def fail(line, message):
        raise DescriptionError(path, line, message)

    pending = None  # (line number, text) of a method whose parameter list goes on
    for number, raw in ipcinclude.expand(text, path, DescriptionError, package.sources):
        if raw is ipcinclude.ENTER or raw is ipcinclude.LEAVE:
            if pending is not None:
                fail(pending[0], "the parameter list is not closed")
            owner = None
            if raw is ipcinclude.ENTER:
                outer_namespaces.append(java_package)
                java_package = None
            else:
                java_package = outer_namespaces.pop()
            continue
        content = raw.split("#", 1)[0].rstrip()
        if pending is not None:
            if content.strip():
                pending = (pending[0], pending[1] + " " + content.strip())
            if ")" not in pending[1]:
                continue
            number, content = pending
            pending = None
        elif not content.strip():
            continue
        elif content[0] in " \t" and "(" in content and ")" not in content:
            pending = (number, content)
            continue
        indented = content[0] in " \t"
        content = content.strip()

        if indented:
            if owner is None:
                fail(number, "a member line must follow a structure or interface")
            if isinstance(owner, Structure):
                match = _FIELD.match(content)
                if not match:
                    fail(number, "expected '<type> <Field>'")
                owner.fields.append((TypeRef(match.group(1), number), match.group(2), number))
            elif content.startswith("const "):
                match = _CONSTANT.match(content)
                if not match:
                    fail(number, "expected 'const <NAME> = \"<letters, digits, _ . : / - or blanks>\"'")
                owner.constants.append((match.group(1), match.group(2), number))
            else:
                owner.methods.append(_parse_method(content, number, fail))
            continue

        owner = None
        if package.name is None and not content.startswith("package"):
            fail(number, "the description must start with a package line")
        match = _PACKAGE.match(content)
        if match:
            if package.name is not None:
                fail(number, "a second package line")
            if getattr(number, "path", path) != path:
                fail(number, "an included file has no package line")
            package.name = match.group(1)
            for option in match.group(2).split():
                if not option.startswith("headers="):
                    fail(number, "unknown package option '%s'" % option)
                letters = option[len("headers="):].split(",")
                if any(letter not in HEADER_LETTERS for letter in letters) or len(set(letters)) != len(letters):
                    fail(number, "headers are some of i,p,s,e,f,w, each once")
                if not {"i", "p", "s"} <= set(letters):
                    fail(number, "headers must include i, p and s")
                package.headers = [letter for letter in HEADER_LETTERS if letter in letters]
            continue
        match = _NAMESPACE.match(content)
        if match:
            java_package = match.group(1)
            continue
        match = _REGISTER.match(content)
        if match:
            package.register_names.extend((name, number) for name in match.group(1).split())
            continue
        match = _EXCEPTION.match(content) or _STRUCTURE.match(content) or _INTERFACE.match(content)
        if not match:
            fail(number, "unknown line")
        if java_package is None:
            fail(number, "a declaration needs a namespace line before it")
        keyword = content.split()[0]
        name = match.group(1)
        if keyword == "exception":
            decl = Exception_(java_package, name, number)
        elif keyword == "structure":
            decl = Structure(java_package, name, number)
        else:
            root, generic_object = None, False
            for option in match.group(2).split():
                if option.startswith("root=") and len(option) > len("root="):
                    root = option[len("root="):]
                elif option == "generic-object":
                    generic_object = True
                else:
                    fail(number, "unknown interface option '%s'" % option)
            decl = Interface(java_package, name, number, root, generic_object)
        package.decls.append(decl)
        owner = decl if keyword != "exception" else None

    if pending is not None:
        fail(pending[0], "the parameter list is not closed")
    if package.name is None:
        fail(1, "the description has no package line")
    _resolve(package, fail)
    return package


def _parse_method(content, number, fail):
    match = _METHOD.match(content)
    if not match:
        fail(number, "expected '<result> <method>(<type> <name>, ...) [throws <Exception>, ...]'")
    params = []
    secrets = set()
    if match.group(3).strip():
        for part in match.group(3).split(","):
            param = _PARAM.match(part.strip())
            if not param:
                fail(number, "expected '[secret] <type> <name>' in the parameter list")
            if param.group(1):
                if len(params) >= MAX_SECRET_POSITION:
                    fail(number, "only the first %d parameters can be secret" % MAX_SECRET_POSITION)
                secrets.add(len(params))
            params.append((TypeRef(param.group(2), number), param.group(3)))
    throws = [name.strip() for name in match.group(4).split(",")] if match.group(4) else []
    method = Method(match.group(2), TypeRef(match.group(1), number), params, throws, number)
    method.secrets = secrets
    return method


def _resolve(package, fail):
    by_java_name = {}
    by_simple_name = {}
    for decl in package.decls:
        if decl.java_name in by_java_name:
            fail(decl.line, "'%s' is declared twice" % decl.java_name)
        by_java_name[decl.java_name] = decl
        by_simple_name.setdefault(decl.name, []).append(decl)

    def lookup(name, line):
        if "." in name:
            decl = by_java_name.get(name)
        else:
            found = by_simple_name.get(name, [])
            if len(found) > 1:
                fail(line, "'%s' is ambiguous; write its Java name" % name)
            decl = found[0] if found else None
        if decl is None:
            fail(line, "unknown type '%s'" % name)
        return decl

    def resolve_type(ref):
        text = ref.text
        if text.endswith("[]"):
            ref.kind = "array"
            ref.element = TypeRef(text[:-2], ref.line)
            resolve_type(ref.element)
            if ref.element.kind not in ("string", "structure"):
                fail(ref.line, "array items are strings or structures")
            return
        if text in TypeRef.PRIMITIVES:
            ref.kind = text
            return
        ref.decl = lookup(text, ref.line)
        if isinstance(ref.decl, Interface):
            ref.kind = "interface"
        elif isinstance(ref.decl, Structure):
            ref.kind = "structure"
        else:
            fail(ref.line, "'%s' is an exception, not a type" % text)

    for structure in package.structures:
        if not structure.fields:
            fail(structure.line, "structure '%s' has no fields" % structure.name)
        seen = set()
        for ref, name, line in structure.fields:
            resolve_type(ref)
            if ref.kind in ("void", "interface"):
                fail(line, "a field is a string, int, boolean, long, structure or array")
            if name in seen:
                fail(line, "field '%s' is declared twice" % name)
            seen.add(name)

    exceptions = {e.name: e for e in package.exceptions}
    exceptions.update({e.java_name: e for e in package.exceptions})
    for interface in package.interfaces:
        wire_names = set()
        method_names = set()
        for number, method in enumerate(interface.methods, start=1):
            method.number = number
            resolve_type(method.result)
            if method.result.kind == "long":
                fail(method.line, "long is allowed only in structure fields")
            names = set()
            for ref, name in method.params:
                resolve_type(ref)
                if ref.kind in ("void", "boolean", "long"):
                    fail(method.line, "a parameter of kind %s has no wire token" % ref.kind)
                if name in names or name in ("call", "reply", "session", "rc", "frame", "result"):
                    fail(method.line, "parameter name '%s' is taken" % name)
                names.add(name)
            for name in method.throws_names:
                if name not in exceptions:
                    fail(method.line, "unknown exception '%s'" % name)
                method.throws.append(exceptions[name])
            if method.wire_name in wire_names:
                fail(method.line, "wire name '%s' occurs twice" % method.wire_name)
            wire_names.add(method.wire_name)
            # The wire-name constants are named after the methods.
            if "w" in package.headers and method.name in method_names:
                fail(method.line, "method name '%s' occurs twice; the w header names its wire name after it"
                     % method.name)
            method_names.add(method.name)
        # The getters of the named texts share the class with the methods and the static names.
        members = {m.name for m in interface.methods} | {"GetClassName", "get_IPC_ROOT_NAME"}
        for name, _, line in interface.constants:
            if "get_" + name in members:
                fail(line, "the constant '%s' is declared twice or its getter is taken" % name)
            members.add("get_" + name)

    if package.exceptions and "e" not in package.headers:
        fail(package.exceptions[0].line, "exceptions need the e header")

    names = package.register_names or [(i.name, i.line) for i in package.interfaces]
    for name, line in names:
        decl = lookup(name, line)
        if not isinstance(decl, Interface):
            fail(line, "only interfaces are registered")
        if decl in package.registered:
            fail(line, "'%s' is registered twice" % name)
        package.registered.append(decl)
    for interface in package.interfaces:
        if interface not in package.registered:
            fail(interface.line, "interface '%s' is not registered" % interface.name)
