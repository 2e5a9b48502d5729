# The engine's file system from scripts: opening, testing, listing and copying under a
# temporary LUMIVOX_ROOT, typed writes checked with struct, compressed blocks, and the
# refusals that keep the engine from memory past a buffer or outside its tables.
import os
import struct
import zipfile

import pytest

import _pylumivox as m
import pylumivox as p
from conftest import raised


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.setenv("LUMIVOX_ROOT", str(tmp_path / "root"))
    monkeypatch.chdir(tmp_path)
    return tmp_path


def open_file(name, mode):
    return p.FileSystem.OpenFile(p.path(str(name)), mode, p.Location_WorkingDir)


def overload(name, *prototypes):
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            "  Possible C/C++ prototypes are:\n" + "".join(f"    {line}\n" for line in prototypes))


WRITES = [("WriteBool", True, "<?"), ("WriteByte", -5, "<b"), ("WriteInt16", -30000, "<h"),
          ("WriteUInt16", 65535, "<H"), ("WriteInt", -2**31, "<i"), ("WriteUInt", 2**32 - 1, "<I"),
          ("WriteInt64", -2**63, "<q"), ("WriteUInt64", 2**64 - 1, "<Q"), ("WriteFloat", 1.5, "<f"),
          ("WriteDouble", -2.25, "<d")]


def test_typed_writes_and_reads_round_trip(root):
    handle = open_file(root / "typed.bin", p.IFile_FILE_WRITE)
    for name, value, _ in WRITES:
        assert getattr(handle, name)(value) is True
    assert handle.WriteString("tail") and handle.Write("abc", 4)
    handle.Flush()
    del handle
    data = (root / "typed.bin").read_bytes()
    expected = b"".join(struct.pack(f, v) for _, v, f in WRITES) + b"tail" + b"abc\0"
    assert data == expected
    reader = open_file(root / "typed.bin", p.IFile_FILE_READ)
    assert reader.GetSize() == len(expected)
    for name, value, _ in WRITES:
        assert getattr(reader, name.replace("Write", "Read"))() == [True, value]
    assert reader.Tell() == len(expected) - 8
    assert reader.ReadInt() == [True, struct.unpack("<i", b"tail")[0]]
    assert reader.ReadInt() == [True, struct.unpack("<i", b"abc\0")[0]]
    assert reader.ReadInt() == [False, 0]


def test_compressed_blocks_and_text_of_data(root):
    text = "lumivox " * 50
    handle = open_file(root / "packed.bin", p.IFile_FILE_WRITE)
    assert handle.WriteCompressed(text, len(text))
    handle.Flush()
    del handle
    stored = (root / "packed.bin").read_bytes()
    assert struct.unpack("<i", stored[:4])[0] == len(stored) - 4 < len(text)
    reader = open_file(root / "packed.bin", p.IFile_FILE_READ)
    assert reader.ReadCompressed(" " * len(text), len(text)) is True
    assert reader.Tell() == len(stored)
    # A disk file has no data in memory.
    assert reader.GetPointerConst() is None


@pytest.mark.parametrize("call, expected", [
    # A count beyond the buffer: a str holds its UTF-8 bytes and one zero byte.
    (lambda h: h.Write("ab", 4), ("ValueError", "in method 'FileHandle_Write', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.Write("é", 4), ("ValueError", "in method 'FileHandle_Write', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.Read("ab", 4), ("ValueError", "in method 'FileHandle_Read', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.Read(None, 1), ("ValueError", "in method 'FileHandle_Read', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.Write(None, 2), ("ValueError", "in method 'FileHandle_Write', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.WriteCompressed("ab", 9),
     ("ValueError", "in method 'FileHandle_WriteCompressed', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.ReadCompressed(None, 2113929216),
     ("ValueError", "in method 'FileHandle_ReadCompressed', argument 3 of type 'size_t' exceeds the buffer")),
    (lambda h: h.WriteBool(1), ("TypeError", "in method 'FileHandle_WriteBool', argument 2 of type 'bool'")),
    (lambda h: h.WriteByte(128), ("OverflowError", "in method 'FileHandle_WriteByte', argument 2 of type 'int8_t'")),
    (lambda h: h.WriteString(None),
     ("ValueError", "invalid null reference in method 'FileHandle_WriteString', argument 2 of type 'std::string const &'")),
    (lambda h: h.Open(p.path("x"), 7),
     ("ValueError", "in method 'FileHandle_Open', argument 3 of type 'SB::IFile::MODE' is not one of the IFile constants")),
])
def test_buffer_and_value_refusals(root, call, expected):
    handle = open_file(root / "refusals.bin", p.IFile_FILE_WRITE_UPDATE)
    assert raised(lambda: call(handle)) == expected
    assert handle.Write("ab", 3) and handle.Tell() == 3


def test_handles_without_a_file(root):
    empty = p.FileHandle()
    missing = p.FileSystem.OpenFile("no/such/resource.txt")
    for handle in (empty, missing):
        assert handle.Valid() is False and handle.GetPath().string() == ""
        for call in (lambda: handle.ReadInt(), lambda: handle.Write("a", 1), lambda: handle.GetSize(),
                     lambda: handle.GetPointer()):
            kind, text = raised(call)
            assert kind == "ValueError" and text.endswith("the handle has no open file")
    named = p.FileHandle(None, p.path("kept.txt"))
    assert named.GetPath().string() == "kept.txt" and not named.Valid()
    assert raised(lambda: p.FileSystem.OpenFile(None)) == (
        "ValueError", "invalid null reference in method 'FileSystem_OpenFile', argument 1 of type 'std::string const &'")


def test_a_path_from_a_handle_keeps_the_handle_alive(root):
    handle = open_file(root / "alive.txt", p.IFile_FILE_WRITE)
    path = handle.GetPath()
    del handle
    import gc
    gc.collect()
    assert path.string() == str(root / "alive.txt")


def test_resources_in_a_search_folder(root):
    folder = root / "res"
    folder.mkdir()
    (folder / "note.txt").write_bytes(b"hello\0rest")
    p.FileSystem.AddResourcesSearchPath(p.path(str(folder)))
    assert p.FileSystem.IsFile(p.path("note.txt")) and not p.FileSystem.IsDirectory(p.path("note.txt"))
    assert p.FileSystem.IsLocal(p.path("note.txt"))
    handle = p.FileSystem.OpenFile("note.txt")
    assert handle.Valid() and handle.GetSize() == 10


@pytest.mark.parametrize("location", [-1, 11, 2**31 - 1])
def test_base_folders_outside_the_constants(root, location):
    for call, name in [(lambda: p.FileSystem.IsFile(p.path("a"), location), "FileSystem_IsFile"),
                       (lambda: p.FileSystem.Delete(p.path("a"), location), "FileSystem_Delete"),
                       (lambda: p.FileSystem.OpenFile(p.path("a"), 0, location), "FileSystem_OpenFile")]:
        assert raised(call)[0] == "ValueError"
        assert raised(call)[1].startswith(f"in method '{name}', argument")


def test_file_system_table(root):
    (root / "src").mkdir()
    (root / "src" / "a.txt").write_text("A")
    (root / "src" / "b.dat").write_text("B")
    assert p.FileSystem.IsDirectory(p.path("src"), p.Location_WorkingDir)
    # Three arguments copy into the working folder.
    assert p.FileSystem.Copy(p.path("src/a.txt"), p.Location_WorkingDir, p.path("copy.txt"))
    assert (root / "copy.txt").read_text() == "A"
    names = p.StringList()
    assert p.FileSystem.GetFileList("src/*.txt", names) and p.FileSystem.GetFileList("src/*.dat", names)
    assert sorted(names) == ["a.txt", "b.dat"]
    assert raised(lambda: m.FileSystem_GetFileList("src/*", ["x"]))[0] == "TypeError"
    assert raised(lambda: m.FileSystem_GetFileList("src/*", names, 1))[0] == "TypeError"
    assert not p.FileSystem.Rename(p.path("copy.txt"), p.path("moved.txt"), p.Location_Resources)
    assert p.FileSystem.Rename(p.path("copy.txt"), p.path("moved.txt"), p.Location_WorkingDir)
    assert p.FileSystem.MkDir(p.path("made")) and not p.FileSystem.MkDir(p.path("made"))
    temp = p.FileSystem.OpenFile(p.path("t.txt"), p.IFile_FILE_WRITE, p.Location_Temp)
    assert temp.Valid() and temp.GetPath().string().startswith(str(root / "root"))
    assert p.FileSystem.GetNativePathString(p.path("plain/name.txt")) == "plain/name.txt"
    stamp = p.FileSystem.GenDateTimeSecStr()
    assert len(stamp) == 19 and stamp[4] == stamp[7] == "-" and stamp[10] == "_"
    assert p.exists(p.path("moved.txt")) and not p.exists(p.path("copy.txt"))
    assert p.FileSystem.GetPathFromBytes("a/b").string() == "a/b"
    assert raised(lambda: p.FileSystem.GetPathFromBytes(None)) == (
        "ValueError", "invalid null reference in method 'FileSystem_GetPathFromBytes', argument 1 of type 'uint8_t *'")
    assert raised(lambda: p.exists("moved.txt")) == ("TypeError", "in method 'exists', argument 1 of type 'fs::path const &'")
    assert raised(lambda: p.exists(None)) == (
        "ValueError", "invalid null reference in method 'exists', argument 1 of type 'fs::path const &'")
    kind, text = raised(lambda: m.FileSystem_IsFile("src"))
    assert (kind, text) == ("TypeError", overload(
        "FileSystem_IsFile", "SB::FileSystem::IsFile(boost::filesystem::path const &,SB::Location::Type)",
        "SB::FileSystem::IsFile(boost::filesystem::path const &)"))


def test_file_times_of_a_resource_on_disk_and_in_an_archive(root):
    (root / "stamped.txt").write_text("t")
    os.utime(root / "stamped.txt", (1_500_000_000, 1_600_000_000))
    # The last-write time goes into all three; a resource found nowhere leaves them 0.
    assert p.FileSystem.GetTimes(p.path("stamped.txt")) == [1_600_000_000] * 3
    assert p.FileSystem.GetTimes(p.path("nowhere.txt")) == [0, 0, 0]
    with zipfile.ZipFile(root / "times.zip", "w") as archive:
        archive.writestr("timed/member.txt", "inside")
    os.utime(root / "times.zip", (1_500_000_000, 1_700_000_000))
    p.FileSystem.AddArchive(open_file(root / "times.zip", p.IFile_FILE_READ))
    # A member carries its archive's time.
    assert p.FileSystem.GetTimes(p.path("timed/member.txt")) == [1_700_000_000] * 3
    assert raised(lambda: m.FileSystem_GetTimes("stamped.txt"))[0] == "TypeError"


def test_an_archive_mounted_among_the_resources(root):
    with zipfile.ZipFile(root / "mounted.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("mounted/readme.txt", "packed text\0")
        archive.writestr("mounted/deep/data.bin", bytes(range(16)))
    assert not p.FileSystem.IsFile(p.path("mounted/readme.txt"))
    handle = open_file(root / "mounted.zip", p.IFile_FILE_READ)
    assert p.FileSystem.AddArchive(handle) is None
    assert p.FileSystem.IsFile(p.path("mounted/readme.txt"))
    assert p.FileSystem.IsDirectory(p.path("mounted/deep"))
    member = p.FileSystem.OpenFile("mounted/readme.txt")
    assert member.Valid() and member.GetPointerConst() == "packed text"
    assert p.FileSystem.OpenFile("mounted/deep/data.bin").GetSize() == 16
    names = p.StringList()
    assert p.FileSystem.GetFileList("mounted/*", names) and "readme.txt" in list(names)


def test_archives_refused(root):
    (root / "plain.txt").write_text("no archive here")
    empty = p.FileHandle()
    cases = [
        (None, ("ValueError", "invalid null reference in method 'FileSystem_AddArchive', argument 1 of type 'SB::ZipReaderPtr'")),
        (str(root / "plain.txt"), ("TypeError", "in method 'FileSystem_AddArchive', argument 1 of type 'SB::ZipReaderPtr'")),
        (open_file(root / "plain.txt", p.IFile_FILE_READ),
         ("ValueError", "in method 'FileSystem_AddArchive', argument 1 is no zip archive")),
        (empty, ("ValueError", "in method 'FileSystem_AddArchive', the handle has no open file")),
    ]
    for argument, expected in cases:
        assert raised(lambda: m.FileSystem_AddArchive(argument)) == expected
    assert not p.FileSystem.IsFile(p.path("plain.txt"))
