# The project library as scripts edit it: defaults the overloads fill in, the entry record and
# its conversions, and the round trip through the library file (a second library object sees
# a saved entry after its reload). Every test has a library file of its own.
import json

import pytest

import _pylumivox as m
import pylumivox as p
from conftest import raised


@pytest.fixture
def lib(tmp_path, monkeypatch):
    monkeypatch.setenv("LUMIVOX_ROOT", str(tmp_path / "root"))
    library = p.VolumeLibrary()
    library.ReloadLibrary()
    return library


def saved(library):
    with open(library.GetFilePath(), encoding="utf-8") as file:
        return json.load(file)


def overload(name, *prototypes):
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            "  Possible C/C++ prototypes are:\n" + "".join(f"    {line}\n" for line in prototypes))


def test_a_saved_entry_reaches_a_second_library_after_its_reload(lib):
    entry = lib.CreateEntryFromPath("/data/brain.lvg", "Brain", "Scans")
    entry.notes = "left hemisphere"
    entry.grade = 3
    lib.PutEntry(entry, "hash-1")
    other = p.VolumeLibrary()
    assert not other.HasEntry("Brain")
    other.ReloadLibrary()
    found = other.GetEntry("Brain")
    assert (found.path, found.displayPath, found.notes, found.grade) == ("/data/brain.lvg", "Scans", "left hemisphere", 3)
    assert other.GetHashByProject("Brain") == "hash-1"
    assert other.GetProjectByHash("hash-1").name == "Brain"
    assert other.HasProjectFile("/data/brain.lvg") and other.GetEntryFromPath("/data/brain.lvg").name == "Brain"
    assert [e.name for e in other.GetLibraryEntries()] == ["Brain"]
    assert list(other.GetFolders()) == ["Scans"]


def test_overload_defaults(lib):
    lib.AddFolder("Scans")  # plain list, saved at once
    assert list(lib.GetFolders()) == list(lib.GetFolders(False)) == ["Scans"]
    assert "Scans" in saved(lib)["Folders"]
    lib.AddFolder("Shared", True, False)  # synced, not saved
    assert list(lib.GetFolders(True)) == ["Shared"] and "Shared" not in json.dumps(saved(lib))
    lib.UpdateFolder("Scans", "Scans2")
    assert list(lib.GetFolders()) == ["Scans2"]
    lib.PutEntry(lib.CreateEntryFromPath("/d/a.lvg", "A", "Scans2"))
    lib.DeleteFolder("Scans2", False)  # keeps the entries
    assert lib.HasEntry("A") and list(lib.GetFolders()) == []
    lib.AddFolder("Scans2")
    lib.DeleteFolder("Scans2")  # takes the entries filed in it too
    assert not lib.HasEntry("A")


def test_entry_fields_and_copies(lib):
    missing = lib.GetEntry("nothing")
    assert (missing.name, missing.path, missing.type, missing.grade, missing.mandatory, missing.local) == (
        "", "", 0, 0, False, True)
    lib.PutEntry(lib.CreateEntryFromPath("/d/b.lvg", "B"))
    copy = lib.GetEntry("B")
    copy.notes = "changed"
    assert lib.GetEntry("B").notes == ""
    copy.type = 7
    assert copy.type == 7 and p.LibraryEntry.GetTypeString(7) == "" and m.LibraryEntry_GetTypeString(1) == "sparse"
    assert lib.RenameEntry("C", "/d/none.lvg") == "" and lib.HasEntry("B")
    assert lib.TriggerRemoteProjectOpenedCallback("B") is None
    lib.SetRemoteProjectOpenedCallback(None)


@pytest.mark.parametrize("call, expected", [
    (lambda lib: m.VolumeLibrary_GetFolders(lib, 1),
     ("TypeError", overload("VolumeLibrary_GetFolders", "VolumeLibrary::GetFolders(bool) const",
                            "VolumeLibrary::GetFolders() const"))),
    (lambda lib: m.VolumeLibrary_AddFolder(lib, None),
     ("ValueError", "invalid null reference in method 'VolumeLibrary_AddFolder', argument 2 of type 'std::string const &'")),
    (lambda lib: m.VolumeLibrary_CreateEntryFromPath(lib, None, "n"),
     ("TypeError", "in method 'VolumeLibrary_CreateEntryFromPath', argument 2 of type 'std::string'")),
    (lambda lib: m.LibraryEntry_mandatory_set(p.LibraryEntry(), 1),
     ("TypeError", "in method 'LibraryEntry_mandatory_set', argument 2 of type 'bool'")),
    (lambda lib: m.LibraryEntry_name_set(p.LibraryEntry(), None),
     ("ValueError", "invalid null reference in method 'LibraryEntry_name_set', argument 2 of type 'std::string const &'")),
    (lambda lib: m.VolumeLibrary_HasEntry(None, "x"),
     ("TypeError", "in method 'VolumeLibrary_HasEntry', argument 1 of type 'VolumeLibrary *'")),
])
def test_refusals(lib, call, expected):
    assert raised(lambda: call(lib)) == expected


def test_put_entry_refuses_none_and_delete_folder_counts(lib):
    kind, text = raised(lambda: m.VolumeLibrary_PutEntry(lib, None))
    assert kind == "TypeError" and text.startswith("Wrong number or type of arguments for overloaded function "
                                                   "'VolumeLibrary_PutEntry'")
    kind, text = raised(lambda: m.VolumeLibrary_DeleteFolder(lib, "a", True, True, True, True))
    assert kind == "TypeError" and "VolumeLibrary_DeleteFolder" in text
    assert m.LibraryEntry_name_set(None, "x") is None
