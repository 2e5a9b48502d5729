#!/usr/bin/python3
"""Lists the engine's functions that no engine code calls.

A function of src/ that only a test or a binding calls is either a step the engine should take
itself and never does (a seam), or something kept on purpose: an entry the front end or a script
reaches through the bindings, a helper the tests use, an overload the engine reaches another way.
This script finds them from the build's compilation database (libclang, Debian's python3-clang)
and compares them with the committed list of accepted ones, tools/uncalled-accepted.txt, where
each has its reason in a word (the list's head says which). A function that is not on the list is
new: wire it, delete it, or accept it with its reason; one accepted as unreviewed fails the same.

    tools/uncalled.py [--build build] [--jobs N]     # summary, new, stale and unreviewed entries;
                                                     # exit 1 on new or unreviewed ones, 2 when
                                                     # the build cannot be read whole
    tools/uncalled.py --list                         # every uncalled function with its callers
    tools/uncalled.py --write-accepted               # rewrite the list, keeping known reasons;
                                                     # exit 1 while an entry is unreviewed

The build must be configured and built from the sources it is run on (the compilation
database names every unit, and the generated sources must exist); one configured before the
sources changed is refused. It may come from another clone of the same commit: the sources it
names are scanned and compared with this checkout's list, and its scans are cached inside it
(uncalled-cache/) under that clone's path. A member of a class local to one file (in an
anonymous namespace or a function) is listed by that file, not by the class's name, which a
unity batch may make its file rename.

Callers are told apart by the file a reference stands in: the engine (src/ and examples/), the
bindings (SWIG's output in the build tree and the hand-written binding code), tests, benchmarks
and fuzzers; a unity batch in the build tree is scanned as one unit, and the references in it
stand in the sources it includes. A virtual function counts as called when any function of its name is called through
the engine, since a call through a base class reaches every override; so does a function whose
name a template calls through one of its parameters (record.VisitFields, T::Id), which only the
template's instances resolve. A constructor counts as called when its class is used by name, as
a class template's name or as the type of a variable.
"""
import argparse
import hashlib
import json
import multiprocessing
import os
import re
import shlex
import sys

import clang.cindex as ci

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ACCEPTED = os.path.join(ROOT, 'tools', 'uncalled-accepted.txt')

# Kinds by number: libclang knows kinds (OpenMP directives) that its Python module may not name.
FUNCTION_KINDS = {k.value for k in (
    ci.CursorKind.FUNCTION_DECL, ci.CursorKind.CXX_METHOD, ci.CursorKind.CONSTRUCTOR,
    ci.CursorKind.FUNCTION_TEMPLATE)}
REFERENCE_KINDS = {k.value for k in (
    ci.CursorKind.CALL_EXPR, ci.CursorKind.DECL_REF_EXPR, ci.CursorKind.MEMBER_REF_EXPR,
    ci.CursorKind.OVERLOADED_DECL_REF)}
# The references whose extent is just the name they use, so their tokens tell it.
DEPENDENT_KINDS = {ci.CursorKind.DECL_REF_EXPR.value, ci.CursorKind.MEMBER_REF_EXPR.value}
SCOPE_KINDS = {ci.CursorKind.NAMESPACE.value, ci.CursorKind.LINKAGE_SPEC.value}
NAMESPACE_KIND = ci.CursorKind.NAMESPACE.value
METHOD_KIND = ci.CursorKind.CXX_METHOD.value
CONSTRUCTOR_KIND = ci.CursorKind.CONSTRUCTOR.value
OVERLOADED_KIND = ci.CursorKind.OVERLOADED_DECL_REF.value
VAR_KIND = ci.CursorKind.VAR_DECL.value
TYPE_REF_KINDS = {ci.CursorKind.TYPE_REF.value, ci.CursorKind.TEMPLATE_REF.value}
TEMPLATE_KIND = ci.CursorKind.FUNCTION_TEMPLATE.value
TEMPLATE_PARENTS = {ci.CursorKind.CLASS_TEMPLATE.value,
                    ci.CursorKind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION.value}
# Bumped when what a scan records changes, so cached scans of older runs are not reused.
SCAN_VERSION = '5'
# Files whose code is the bindings' rather than the engine's.
BINDING_DIRS = ('src/generated/', 'src/embedded_python/')

# The reasons a person gives; any other reason (unreviewed) fails the check like a new entry.
REASONS = ('bindings', 'accessor', 'test', 'overload', 'interface')
# The head of the accepted list, which --write-accepted writes again.
HEADER = """\
# Engine functions that no engine code calls, each with its reason in a word:
#   bindings    an entry the front end or scripts reach through the bindings;
#   accessor    a getter or setter of the object's state (one statement, or a look-up
#               under the object's lock), kept for callers outside the engine or as the
#               other half of a pair the engine uses;
#   test        a helper or probe that tests, benchmarks or fuzzers use;
#   overload    another form of an operation the engine takes in a different form (a
#               convenience overload, or a member whose work the engine does through a
#               static worker or a callback that captured its arguments);
#   interface   an operation of a class's documented interface, or an override its base
#               requires, that no engine code takes today;
#   unreviewed  given by --write-accepted to a new function that nothing calls: a seam to
#               wire, dead code to delete, or an entry a person gives one of the reasons above.
# A person reviewed every entry that nothing calls (every overload and interface, and each
# accessor nothing calls); bindings, test and accessor of functions the bindings or tests
# call are the script's, from the callers and the size of the body.
# A member of a class local to one file is named "(a file-local class of <file>)::<member>".
# tools/uncalled.py reports every function missing here. Name, a tab, the reason.
"""


def source_root(build):
    """The checkout the build was configured from: its compilation database names that
    checkout's files, which need not be the one this script is in (a build configured from
    another clone of the same commit)."""
    try:
        with open(os.path.join(build, 'CMakeCache.txt'), encoding='utf-8') as f:
            for line in f:
                name, _, value = line.rstrip('\n').partition('=')
                if name in ('Lumivox_SOURCE_DIR:STATIC', 'CMAKE_HOME_DIRECTORY:INTERNAL'):
                    return os.path.realpath(value)
    except OSError:
        pass
    return ROOT


def category(path, build, source):
    """Who a reference in this file counts as: engine, bindings, tests, bench, fuzz, or None.
    source is the build's checkout."""
    if not path:
        return None
    path = os.path.realpath(path)
    if path.startswith(build + os.sep):
        rel = os.path.relpath(path, build)
        if rel.startswith('src/generated'):
            return 'bindings'
        top = rel.split(os.sep, 1)[0]
        # A unity batch of an engine component (src/<folder>/lv_<name>_batches/batch_N.cpp)
        # only includes the component's sources, whose references carry their own files.
        if top == 'src' and os.path.basename(os.path.dirname(rel)).endswith('_batches'):
            return 'engine'
        return top if top in ('tests', 'fuzz', 'bench') else None
    if not path.startswith(source + os.sep):
        return None
    rel = os.path.relpath(path, source)
    if rel.startswith(BINDING_DIRS):
        return 'bindings'
    top = rel.split(os.sep, 1)[0]
    if top in ('src', 'examples'):
        return 'engine'
    if top in ('tests', 'bench', 'fuzz'):
        return top
    return None


def scopes(cursor):
    """The scopes a function is declared in, outermost first, each [name, file-local]: a class
    is file-local inside an anonymous namespace or a function (the anonymous namespace itself
    has no name and is left out)."""
    parts = []
    parent = cursor.semantic_parent
    while parent is not None and parent._kind_id != ci.CursorKind.TRANSLATION_UNIT.value:
        parts.append([parent.spelling, parent._kind_id])
        parent = parent.semantic_parent
    out, local = [], False
    for name, kind in reversed(parts):
        if kind == NAMESPACE_KIND and not name:
            local = True
        elif name:
            out.append([name, local and kind not in SCOPE_KINDS])
        if kind in FUNCTION_KINDS:
            local = True
    return out


def entry_name(info):
    """The name a function has in the accepted list: its scopes and its name with parameters.
    A member of a file-local class is named by its file instead of the class, and a parameter
    of a file-local type as such: their names may change to keep the names of one unity batch
    apart without the function changing."""
    names, local = [], False
    for name, file_local in info['scopes']:
        if file_local:
            local = True
        else:
            names.append(name)
    # A parameter of a file-local type is named by what it is, not by the type's name.
    display = re.sub(r'\(anonymous namespace\)::[\w:]+', '(file-local type)', info['display'])
    if local:
        names.append(f'(a file-local class of {info["file"]})')
        if info['constructor']:
            display = '(constructor)' + display[display.find('('):]
    return '::'.join(names + [display])


def trivial(cursor):
    """A body of at most one statement: accessors and forwarding functions."""
    for child in cursor.get_children():
        if child._kind_id == ci.CursorKind.COMPOUND_STMT.value:
            return len(list(child.get_children())) <= 1
    return False


def dependent_name(cursor, kind):
    """The member a dependent reference names (record.VisitFields, Record::VisitFields<T>,
    Role<T>::Id), which libclang leaves unspelled: its last identifier outside template
    arguments."""
    if kind not in DEPENDENT_KINDS:
        return ''
    name, depth = '', 0
    for token in cursor.get_tokens():
        if token.kind == ci.TokenKind.PUNCTUATION:
            depth += {'<': 1, '>': -1, '>>': -2}.get(token.spelling, 0)
        elif token.kind == ci.TokenKind.IDENTIFIER and depth <= 0:
            name = token.spelling
    return name


def arguments(entry):
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ('-o', '-c'):
            skip = arg == '-o'
            continue
        if arg == entry['file'] or os.path.join(entry['directory'], arg) == entry['file']:
            continue
        if arg.startswith(('-fsanitize', '-fno-sanitize', '-fpch', '-Winvalid-pch', '-include')):
            continue
        out.append(arg)
    return out + ['-Wno-everything']


def cache_path(entry, build, source):
    key = hashlib.sha1('\0'.join((SCAN_VERSION, source, build, entry['file'], *arguments(entry)))
                       .encode()).hexdigest()
    return os.path.join(build, 'uncalled-cache', key + '.json')


def cached(entry, build, source):
    """The scan of an earlier run, when neither the source nor any file it included changed."""
    try:
        with open(cache_path(entry, build, source), encoding='utf-8') as f:
            data = json.load(f)
        for path, mtime in data['inputs'].items():
            if os.stat(path).st_mtime_ns != mtime:
                return None
        return data['result']
    except (OSError, ValueError, KeyError):
        return None


def scan(job):
    entry, build, source = job
    result = cached(entry, build, source)
    if result is not None:
        return tuple(result)
    result = scan_unit(entry, build, source)
    if not result[4]:
        inputs = {entry['file']: os.stat(entry['file']).st_mtime_ns}
        for path in result[5]:
            try:
                inputs[path] = os.stat(path).st_mtime_ns
            except OSError:
                pass
        path = cache_path(entry, build, source)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + '.tmp', 'w', encoding='utf-8') as f:
            json.dump({'inputs': inputs, 'result': result[:5]}, f)
        os.replace(path + '.tmp', path)
    return result[:5]


def scan_unit(entry, build, source):
    index = ci.Index.create()
    try:
        tu = index.parse(entry['file'], args=arguments(entry),
                         options=ci.TranslationUnit.PARSE_INCOMPLETE)
    except ci.TranslationUnitLoadError:
        return entry['file'], {}, [], [], True, []
    # refs holds (key, category): a key is a function's USR; "name:X" for a call the parser
    # could not resolve (a dependent call in a template) or a call of a virtual X, which may
    # reach any function of that name; "type:USR" for a use of a class, which may construct it
    # (std::make_unique and containers call constructors inside the standard library).
    defs, refs = {}, set()
    file_cats = {}

    def cat_of(node):
        f = node.location.file
        if f is None:
            return None
        name = f.name
        if name not in file_cats:
            file_cats[name] = category(name, build, source)
        return file_cats[name]

    def visit(node, cat):
        for child in node.get_children():
            ccat = cat_of(child) or cat
            kind = child._kind_id
            if kind in FUNCTION_KINDS and child.is_definition() and ccat == 'engine':
                usr = child.get_usr()
                rel = os.path.relpath(os.path.realpath(child.location.file.name), source)
                if usr and usr not in defs and rel.startswith('src' + os.sep):
                    parent = child.semantic_parent
                    defs[usr] = {
                        'scopes': scopes(child), 'display': child.displayname,
                        'constructor': kind == CONSTRUCTOR_KIND, 'file': rel, 'line': child.location.line,
                        'trivial': trivial(child), 'spelling': child.spelling,
                        'class': parent.get_usr() if kind == CONSTRUCTOR_KIND and parent else '',
                        'template': kind == TEMPLATE_KIND or (
                            parent is not None and parent._kind_id in TEMPLATE_PARENTS),
                    }
            elif kind in REFERENCE_KINDS and ccat:
                target = child.referenced
                if target is not None and target._kind_id in FUNCTION_KINDS:
                    usr = target.get_usr()
                    if usr:
                        refs.add((usr, ccat))
                        refs.add(('call:' + target.spelling, ccat))
                        if target._kind_id == METHOD_KIND and target.is_virtual_method():
                            refs.add(('name:' + target.spelling, ccat))
                    template = target.get_definition()
                    if template is not None and template.get_usr() and template.get_usr() != usr:
                        refs.add((template.get_usr(), ccat))
                elif target is None or kind == OVERLOADED_KIND:
                    name = child.spelling or dependent_name(child, kind)
                    if name:
                        refs.add(('name:' + name, ccat))
            elif kind in TYPE_REF_KINDS and ccat:
                target = child.referenced
                if target is not None and target.get_usr():
                    refs.add(('type:' + target.get_usr(), ccat))
            elif kind == VAR_KIND and ccat:
                # A variable of a class declared where it is used (a guard in a template)
                # constructs it without naming the type anywhere else.
                target = child.type.get_declaration()
                if target is not None and target.get_usr():
                    refs.add(('type:' + target.get_usr(), ccat))
            if ccat is not None or kind in SCOPE_KINDS:
                visit(child, ccat)

    visit(tu.cursor, None)
    includes = sorted({i.include.name for i in tu.get_includes()})
    return entry['file'], defs, sorted(refs), [], False, includes


def unscanned(db, build, source):
    """The engine's sources a scan of this database would miss: a file it names that is gone,
    or a source of src/ or examples/ that neither it nor one of its unity batches compiles
    (the tree was configured before the sources changed)."""
    covered, gone = set(), []
    for entry in db:
        path = os.path.realpath(entry['file'])
        if category(path, build, source) is None:
            continue
        if not os.path.exists(path):
            gone.append(path)
            continue
        covered.add(path)
        if path.startswith(build + os.sep) and os.path.dirname(path).endswith('_batches'):
            with open(path, encoding='utf-8') as f:
                for line in f:
                    if line.startswith('#include "'):
                        included = os.path.realpath(line.split('"')[1])
                        covered.add(included)
                        if not os.path.exists(included):
                            gone.append(included)
    absent = []
    for top in ('src', 'examples'):
        for folder, _, files in os.walk(os.path.join(source, top)):
            for name in files:
                path = os.path.realpath(os.path.join(folder, name))
                if name.endswith(('.c', '.cc', '.cpp', '.cxx')) and path not in covered:
                    absent.append(path)
    return sorted(set(gone)) + sorted(absent)


def read_accepted():
    accepted = {}
    if os.path.exists(ACCEPTED):
        with open(ACCEPTED, encoding='utf-8') as f:
            for line in f:
                line = line.rstrip('\n')
                if not line or line.startswith('#'):
                    continue
                name, _, reason = line.rpartition('\t')
                accepted[name] = reason
    return accepted


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    parser.add_argument('--list', action='store_true', help='print every uncalled function')
    parser.add_argument('--write-accepted', action='store_true',
                        help='rewrite the accepted list from this run, keeping known reasons')
    opts = parser.parse_args()
    build = os.path.realpath(opts.build)
    source = source_root(build)
    if source != ROOT:
        print(f'note: {build} was configured from {source}: scanning its sources, checking them '
              f'against {os.path.relpath(ACCEPTED)}', file=sys.stderr)
    try:
        with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
            db = json.load(f)
    except OSError as error:
        print(f'error: no compilation database: {error} (configure and build the tree first)',
              file=sys.stderr)
        return 2
    # Each source once; the fuzzers' instrumented copies of engine sources add nothing.
    seen, jobs = set(), []
    for entry in db:
        if entry['file'] in seen or category(entry['file'], build, source) is None:
            continue
        seen.add(entry['file'])
        jobs.append((entry, build, source))
    missing = unscanned(db, build, source)
    if missing:
        for path in missing:
            print(f'error: {path} is missing or not in the compilation database', file=sys.stderr)
        print(f'error: the build in {build} is older than its sources: build it again '
              f'(cmake --build {opts.build}) and rerun', file=sys.stderr)
        return 2

    defs, callers, failed = {}, {}, []
    with multiprocessing.Pool(opts.jobs) as pool:
        for done, (path, d, r, _, bad) in enumerate(pool.imap_unordered(scan, jobs, 4), 1):
            if bad:
                failed.append(path)
            for usr, info in d.items():
                defs.setdefault(usr, info)
            for key, cat in r:
                callers.setdefault(key, set()).add(cat)
            if sys.stderr.isatty():
                print(f'\r{done}/{len(jobs)}', end='', file=sys.stderr)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    for path in failed:
        print(f'error: {path} did not parse', file=sys.stderr)
    if failed or not defs:
        # A run that saw only part of the engine would take its functions for gone and their
        # callees for uncalled.
        print(f'error: {"no function of src/ found" if not defs else "the scan is incomplete"}; '
              f'nothing compared', file=sys.stderr)
        return 2

    uncalled = {}
    for usr, info in defs.items():
        spelling = info['spelling']
        cats = callers.get(usr, set())
        if 'engine' in cats or spelling == 'main' or spelling.startswith('operator'):
            continue
        if 'engine' in callers.get('name:' + spelling, ()):
            continue
        if info['class'] and 'engine' in callers.get('type:' + info['class'], ()):
            continue
        if info.get('template') and 'engine' in callers.get('call:' + spelling, ()):
            continue  # calls reach a template's instances, which are named apart from it
        if spelling.startswith(('CSharp_', 'LabViewFacade_', 'PyInit_', 'SWIGRegister')):
            continue  # the exported entries themselves: their caller is the front end
        name = entry_name(info)
        if name in uncalled:
            cats = cats | uncalled[name][1]
        uncalled[name] = (info, cats)

    def kind(cats):
        if 'bindings' in cats:
            return 'bindings'
        if cats & {'tests', 'bench', 'fuzz'}:
            return 'tests'
        return 'nowhere'

    accepted = read_accepted()
    counts = {'bindings': 0, 'tests': 0, 'nowhere': 0}
    for info, cats in uncalled.values():
        counts[kind(cats)] += 1
    new = sorted(n for n in uncalled if n not in accepted)
    stale = sorted(n for n in accepted if n not in uncalled)
    unreviewed = sorted(n for n in uncalled if n in accepted and accepted[n] not in REASONS)
    print(f'{len(defs)} functions defined in src/; {len(uncalled)} with no caller in src/ or '
          f'examples/: {counts["bindings"]} reached through the bindings, {counts["tests"]} only '
          f'from tests, benchmarks or fuzzers, {counts["nowhere"]} from nowhere.')
    print(f'{len(uncalled) - len(new)} accepted, {len(new)} new, {len(stale)} accepted but '
          f'now called or gone, {len(unreviewed)} without a reviewed reason.')

    if opts.list:
        for name in sorted(uncalled):
            info, cats = uncalled[name]
            print(f'{info["file"]}:{info["line"]}\t{name}\t{",".join(sorted(cats)) or "-"}'
                  f'{"  (trivial)" if info["trivial"] else ""}')
    if opts.write_accepted:
        # The reasons of entries already there are kept; a new one gets its reason from its
        # callers, and one that nothing calls is unreviewed until a person gives it one.
        left = 0
        with open(ACCEPTED, 'w', encoding='utf-8') as f:
            f.write(HEADER)
            for name in sorted(uncalled):
                info, cats = uncalled[name]
                reason = accepted.get(name)
                if reason is None:
                    # Only callers outside the engine explain a function; nobody's must be read.
                    reason = ('bindings' if 'bindings' in cats else
                              'unreviewed' if not cats else
                              'accessor' if info['trivial'] else 'test')
                    if reason in REASONS:
                        print(f'added: {info["file"]}:{info["line"]}\t{name}\t{reason}')
                if reason not in REASONS:
                    left += 1
                    print(f'unreviewed: {info["file"]}:{info["line"]}\t{name}\t{reason}')
                f.write(f'{name}\t{reason}\n')
        for name in stale:
            print(f'dropped: {name}\t{accepted[name]}')
        print(f'wrote {os.path.relpath(ACCEPTED, ROOT)}')
        if left:
            print(f'{left} without a reviewed reason: wire or delete them, or give each its reason')
        return 1 if left else 0
    for name in new:
        info, cats = uncalled[name]
        print(f'new: {info["file"]}:{info["line"]}\t{name}\t{",".join(sorted(cats)) or "-"}')
    for name in stale:
        print(f'stale: {name}\t{accepted[name]}')
    for name in unreviewed:
        info, cats = uncalled[name]
        print(f'unreviewed: {info["file"]}:{info["line"]}\t{name}\t{accepted[name]}')
    return 1 if new or unreviewed else 0


if __name__ == '__main__':
    sys.exit(main())
