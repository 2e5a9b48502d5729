#!/usr/bin/python3
"""tools/uncalled.py on a small tree of its own: calls that only a template's instances resolve
(a member named through a template parameter, a class template constructed by its name, a guard
declared where it is used) count as calls; a function nothing calls is listed, and it fails the
check until the accepted list gives it a reviewed reason.

    uncalled_test.py <repository root>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = r'''
template <class Record> struct Coded
{
    int Decode() { return Record::VisitFields(static_cast<Record&>(*this)); }
};
struct Header : Coded<Header>
{
    int size = 4;
    template <class R> static int VisitFields(R& record) { return record.size; }
};

template <class Collider> struct Walker
{
    Collider& collider;
    bool Overlaps(int node) { return collider.NodeOverlaps(node); }
    template <class T> T Take() { return collider.template Convert<T>(); }
};
struct Box
{
    bool NodeOverlaps(int node) const { return node > 0; }
    template <class T> T Convert() const { return T(); }
    int NobodyCallsThis() const { return 7; }
};

template <class T> struct Role
{
    static int Id() { return sizeof(T); }
};
template <class T> int RoleOf() { return Role<T>::Id(); }

template <class T> struct Holder
{
    explicit Holder(T value) : held(value) {}
    T held;
};

template <class T> int Send(T value)
{
    int depth = 0;
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
    } guard(depth);
    return depth + int(value);
}

int Run()
{
    Header header;
    Box box;
    Walker<Box> walker{box};
    Holder<int>* holder = new Holder<int>(3);
    const int result = header.Decode() + walker.Overlaps(1) + walker.Take<int>() + holder->held + Send(2) +
                       RoleOf<Box>();
    delete holder;
    return result;
}
'''


def check(tree, build, accepted):
    """Runs the script with this accepted list (None: none) and answers its output and status."""
    path = os.path.join(tree, 'tools', 'uncalled-accepted.txt')
    if accepted is not None:
        with open(path, 'w', encoding='utf-8') as f:
            f.write(''.join(f'{name}\t{reason}\n' for name, reason in accepted))
    run = subprocess.run(['/usr/bin/python3', os.path.join(tree, 'tools', 'uncalled.py'),
                          '--build', build, '--jobs', '1', '--list'],
                         capture_output=True, text=True, check=False)
    print(run.stdout, run.stderr, sep='')
    return run.stdout, run.returncode


def main():
    root = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tree:
        # The script finds the tree it judges above its own folder.
        os.makedirs(os.path.join(tree, 'tools'))
        shutil.copy(os.path.join(root, 'tools', 'uncalled.py'), os.path.join(tree, 'tools'))
        os.makedirs(os.path.join(tree, 'src'))
        source = os.path.join(tree, 'src', 'sample.cpp')
        with open(source, 'w', encoding='utf-8') as f:
            f.write(SOURCE)
        build = os.path.join(tree, 'build')
        os.makedirs(build)
        with open(os.path.join(build, 'compile_commands.json'), 'w', encoding='utf-8') as f:
            json.dump([{'directory': build, 'file': source,
                        'arguments': ['c++', '-std=c++20', '-c', source, '-o', 'sample.o']}], f)
        out, status = check(tree, build, None)
        listed = {line.split('\t')[1] for line in out.splitlines()
                  if line.startswith('src/') and line.count('\t') >= 2}
        if 'Box::NobodyCallsThis()' not in listed:
            failures.append('the function nothing calls is not listed')
        for name in sorted(listed - {'Box::NobodyCallsThis()', 'Run()'}):
            failures.append(f'listed though the engine calls it: {name}')
        if status != 1:
            failures.append(f'exit status {status}, not 1 for functions missing from the list')

        out, status = check(tree, build, [('Box::NobodyCallsThis()', 'unreviewed'), ('Run()', 'test')])
        if status != 1 or 'unreviewed: src/sample.cpp:22\tBox::NobodyCallsThis()' not in out:
            failures.append(f'an unreviewed entry passes (exit status {status})')
        out, status = check(tree, build, [('Box::NobodyCallsThis()', 'accessor'), ('Run()', 'test')])
        if status != 0 or '2 accepted, 0 new, 0 accepted but now called or gone, 0 without' not in out:
            failures.append(f'reviewed entries fail (exit status {status})')
    for failure in failures:
        print('FAIL:', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
