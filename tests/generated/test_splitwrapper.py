"""The build step that cuts SWIG's wrappers into parts (src/generated/splitwrapper.py), on
wrappers shaped like SWIG's: every part compiles on its own, and together they define what the
single file defined, once."""
import pathlib
import subprocess
import sys

SPLITTER = pathlib.Path(__file__).resolve().parents[2] / "src" / "generated" / "splitwrapper.py"

CSHARP = r'''
#define SWIGEXPORT
#define SWIGSTDCALL
#ifndef SWIGUNUSED
# define SWIGUNUSED __attribute__ ((__unused__))
#endif
#ifndef SWIGINTERN
# define SWIGINTERN static SWIGUNUSED
#endif
typedef void (*Callback)(const char *);
static Callback pending[] = { 0, 0 };
#ifdef __cplusplus
extern "C"
#endif
SWIGEXPORT void SWIGSTDCALL SWIGRegisterCallbacks(Callback first) { pending[0] = first; }
namespace Helpers
{
static int calls = 0;
int Count() { return ++calls; }
}
const char* greeting = "{not a brace}";
const int limit = 3;
SWIGINTERN int Twice(int value) { return 2 * value; }

#ifdef __cplusplus
extern "C" {
#endif

SWIGEXPORT int SWIGSTDCALL CSharp_First(int a) { return Twice(a) + Helpers::Count(); }

SWIGEXPORT int SWIGSTDCALL CSharp_Second(int a) { return a + limit + (greeting[0] == '{'); }

SWIGEXPORT void SWIGSTDCALL CSharp_Third() { if (pending[0]) pending[0]("third"); }

#ifdef __cplusplus
}
#endif
'''


def split(tmp_path, language, parts, text):
    source = tmp_path / ("wrapper_" + language + ".cxx")
    source.write_text(text)
    subprocess.run([sys.executable, str(SPLITTER), language, str(parts), str(source), str(tmp_path / language)],
                   check=True)
    return [tmp_path / ("%s_%d.cxx" % (language, index)) for index in range(parts)]


def defined_symbols(objects):
    """Strong global symbols each object defines and hidden shared ones, from nm."""
    strong, shared = {}, set()
    for path in objects:
        out = subprocess.run(["nm", "--defined-only", "-g", str(path)], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            kind, name = line.split()[1:3]
            if kind in "TDBR":
                strong.setdefault(name, []).append(path.name)
            else:
                shared.add(name)
    return strong, shared


def test_csharp_parts_compile_and_define_each_export_once(tmp_path):
    parts = split(tmp_path, "csharp", 3, CSHARP)
    objects = []
    for part in parts:
        obj = part.with_suffix(".o")
        subprocess.run(["c++", "-std=c++20", "-fPIC", "-c", str(part), "-o", str(obj)], check=True)
        objects.append(obj)
    strong, shared = defined_symbols(objects)
    exports = {"CSharp_First", "CSharp_Second", "CSharp_Third", "SWIGRegisterCallbacks"}
    assert exports <= set(strong)
    # Every strong symbol once: the linker would refuse a second definition.
    assert {name: files for name, files in strong.items() if len(files) > 1} == {}
    # The file-local state is one shared copy, not one per part.
    assert "pending" in shared
    # The parts link into one library.
    library = tmp_path / "libparts.so"
    subprocess.run(["c++", "-shared", "-o", str(library)] + [str(o) for o in objects], check=True)
    assert "greeting" in strong and "_ZN7Helpers5CountEv" in strong


def test_every_export_lands_in_one_part(tmp_path):
    parts = split(tmp_path, "csharp", 3, CSHARP)
    texts = [part.read_text() for part in parts]
    for name in ("CSharp_First(", "CSharp_Second(", "CSharp_Third("):
        assert sum(text.count("SWIGSTDCALL " + name) for text in texts) == 1
