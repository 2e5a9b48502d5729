# The conventions every module function follows, with the exact texts scripts see.
import gc
import os

import pytest

import _pylumivox as m
import pylumivox as p
from conftest import raised

R = m.Raster_ConstructEmpty(m.Raster_RGB8, p.ivec3(5, 2, 3))

COMBINE_OVERLOADS = ("Wrong number or type of arguments for overloaded function 'Raster_Combine'.\n"
                     "  Possible C/C++ prototypes are:\n"
                     "    Raster::Combine(Raster,Raster)\n"
                     "    Raster::Combine(Raster,Raster,Raster)\n"
                     "    Raster::Combine(Raster,Raster,Raster,Raster)\n")

CASES = [
    # argument counts
    (lambda: m.Raster_Crop(R, p.ivec3(0, 0, 0)), "TypeError", "Raster_Crop expected 3 arguments, got 2"),
    (lambda: m.Raster_Crop(R, p.ivec3(0, 0, 0), p.ivec3(1, 1, 1), 4), "TypeError",
     "Raster_Crop expected 3 arguments, got 4"),
    (lambda: m.Raster_swigregister((p.Raster, p.Raster)), "TypeError", "swigregister expected 1 arguments, got 2"),
    # int
    (lambda: m.new_ivec2(2**31, 0), "OverflowError", "in method 'new_ivec2', argument 1 of type 'int'"),
    (lambda: m.new_ivec2(1.0, 0), "TypeError", "in method 'new_ivec2', argument 1 of type 'int'"),
    (lambda: m.new_ivec3(1, 2, "3"), "TypeError", "in method 'new_ivec3', argument 3 of type 'int'"),
    # bool
    (lambda: m.Raster_DownSample2X(R, p.ivec3(0, 0, 0), 1), "TypeError",
     "Wrong number or type of arguments for overloaded function 'Raster_DownSample2X'.\n"
     "  Possible C/C++ prototypes are:\n"
     "    Raster::DownSample2X(glm::ivec3 const &,bool) const\n"
     "    Raster::DownSample2X(glm::ivec3 const &) const\n"
     "    Raster::DownSample2X() const\n"),
    # float
    (lambda: m.new_vec3(1e39, 0, 0), "OverflowError", "in method 'new_vec3', argument 1 of type 'float'"),
    (lambda: m.new_vec3("1", 0, 0), "TypeError", "in method 'new_vec3', argument 1 of type 'float'"),
    # strings
    (lambda: m.Raster_Export(R, None), "TypeError", "in method 'Raster_Export', argument 2 of type 'std::string'"),
    (lambda: m.Raster_Export(R, b"x"), "TypeError", "in method 'Raster_Export', argument 2 of type 'std::string'"),
    (lambda: m.Raster_ConstructEmptyFileMapped(0, p.ivec3(1, 1, 1), None), "ValueError",
     "invalid null reference in method 'Raster_ConstructEmptyFileMapped', argument 3 of type 'std::string const &'"),
    (lambda: m.Raster_ConstructEmptyFileMapped(0, p.ivec3(1, 1, 1), b"x"), "TypeError",
     "in method 'Raster_ConstructEmptyFileMapped', argument 3 of type 'std::string const &'"),
    (lambda: m.RunPythonScript(None, None), "ValueError",
     "invalid null reference in method 'RunPythonScript', argument 1 of type 'std::string const &'"),
    # engine values
    (lambda: m.Raster_Crop(R, (0, 0, 0), p.ivec3(1, 1, 1)), "TypeError",
     "in method 'Raster_Crop', argument 2 of type 'glm::ivec3'"),
    (lambda: m.Raster_Crop(R, None, p.ivec3(1, 1, 1)), "ValueError",
     "invalid null reference in method 'Raster_Crop', argument 2 of type 'glm::ivec3'"),
    (lambda: m.ivec3_x_get(p.vec3(1, 2, 3)), "TypeError",
     "in method 'ivec3_x_get', argument 1 of type 'glm::tvec3< int,glm::highp > *'"),
    (lambda: m.Raster_ConstructFromData(0, p.ivec3(1, 1, 1), 5), "TypeError",
     "in method 'Raster_ConstructFromData', argument 3 of type 'std::shared_ptr< uint8_t >'"),
    (lambda: m.Raster_ConstructFromData(0, p.ivec3(1, 1, 1), None), "ValueError",
     "invalid null reference in method 'Raster_ConstructFromData', argument 3 of type 'std::shared_ptr< uint8_t >'"),
    (lambda: m.Raster_AssignMemoryReservation(R, None), "ValueError",
     "invalid null reference in method 'Raster_AssignMemoryReservation', argument 2 of type 'MemoryReservation'"),
    (lambda: m.RasterTypeToDataTypeAndChannel(0, 1, 1), "TypeError",
     "in method 'RasterTypeToDataTypeAndChannel', argument 2 of type 'ProjectIO::DataType &'"),
    (lambda: m.RasterTypeToDataTypeAndChannel(0, None, None), "ValueError",
     "invalid null reference in method 'RasterTypeToDataTypeAndChannel', argument 2 of type 'ProjectIO::DataType &'"),
    # overloads, without and with "Additional information"
    (lambda: m.Raster_Combine(R), "TypeError", COMBINE_OVERLOADS),
    (lambda: m.Raster_Combine(R, R, R, R, R), "TypeError",
     "Raster_Combine expected at most 4 arguments, got 5\nAdditional information:\n" + COMBINE_OVERLOADS),
    (lambda: m.Raster_ConstructEmpty(None), "TypeError",
     "Wrong number or type of arguments for overloaded function 'Raster_ConstructEmpty'.\n"
     "  Possible C/C++ prototypes are:\n"
     "    Raster::ConstructEmpty(Raster::DataType,glm::ivec3)\n"
     "    Raster::ConstructEmpty(Raster const &)\n"),
    (lambda: m.Raster_Resize(R, (1, 1, 1)), "TypeError",
     "Wrong number or type of arguments for overloaded function 'Raster_Resize'.\n"
     "  Possible C/C++ prototypes are:\n"
     "    Raster::Resize(glm::ivec3 const &,bool)\n"
     "    Raster::Resize(glm::ivec3 const &)\n"),
    (lambda: m.GetRasterAsNumpyArray(R, 0), "TypeError",
     "Wrong number or type of arguments for overloaded function 'GetRasterAsNumpyArray'.\n"
     "  Possible C/C++ prototypes are:\n"
     "    Pylumivox::GetRasterAsNumpyArray(Raster const &,bool)\n"
     "    Pylumivox::GetRasterAsNumpyArray(Raster const &)\n"),
    # None as the object of a method is refused with the argument-1 error
    (lambda: m.Raster_GetSize(None), "TypeError", "in method 'Raster_GetSize', argument 1 of type 'Raster const *'"),
    (lambda: m.Raster_SetDataType(None, 0), "TypeError",
     "in method 'Raster_SetDataType', argument 1 of type 'Raster *'"),
    (lambda: m.Raster_GetScanLinePtr(None, 0, 0), "TypeError",
     "in method 'Raster_GetScanLinePtr', argument 1 of type 'Raster *'"),
    (lambda: m.Raster_GetBytesPerVoxel(None), "TypeError",
     "in method 'Raster_GetBytesPerVoxel', argument 1 of type 'Raster const *'"),
    (lambda: m.Raster_DownSample2X(None), "TypeError",
     "in method 'Raster_DownSample2X', argument 1 of type 'Raster const *'"),
    (lambda: m.Raster_Resize(None, p.ivec3(1, 1, 1)), "TypeError",
     "in method 'Raster_Resize', argument 1 of type 'Raster *'"),
    (lambda: m.Raster_ExtractChannel(None, 0), "TypeError",
     "in method 'Raster_ExtractChannel', argument 1 of type 'Raster const *'"),
    (lambda: m.ivec3_x_get(None), "TypeError",
     "in method 'ivec3_x_get', argument 1 of type 'glm::tvec3< int,glm::highp > *'"),
    (lambda: m.ivec2_x_set(None, "5"), "TypeError", "in method 'ivec2_x_set', argument 2 of type 'int'"),
]


@pytest.mark.parametrize("call, kind, text", CASES)
def test_refused(call, kind, text):
    assert raised(call) == (kind, text)


def test_accepted_conversions():
    v = p.ivec3(0, 0, 0)
    v.x = True
    assert v.x == 1
    f = p.vec2(0, 0)
    f.x = 1
    assert f.x == 1.0 and type(f.x) is float
    f.y = float("inf")
    assert f.y == float("inf")
    f.x = 0.1
    assert f.x == 0.10000000149011612
    assert m.Raster_LinearTransform(m.Raster_ConstructEmpty(m.Raster_R8, p.ivec3(2, 2, 2)), 2, 1).GetDataType() == 0
    assert m.Raster_DownSample2X(R, p.ivec3(0, 0, 0), True).GetSize().x == 2


def test_none_passes_where_allowed():
    assert m.ivec2_x_set(None, 5) is None
    assert m.delete_vec3(None) is None
    assert m.comparator___call__(None, p.ivec3(1, 5, 0), p.ivec3(2, 0, 0)) is True


def test_repr_and_ownership():
    raster = m.Raster_ConstructEmpty(m.Raster_R8, p.ivec3(1, 1, 1))
    this = raster.this
    assert repr(this).startswith("<Swig Object of type 'Raster *' at 0x")
    assert this.own() is True
    this.disown()
    assert this.own() is False
    assert this.own(True) is False
    assert this.own() is True
    assert m.Raster_GetScanLinePtr(raster, 0, 0).own() is False
    assert repr(m.Raster_GetScanLinePtr(raster, 0, 0)).startswith("<Swig Object of type 'void *' at 0x")
    assert raised(lambda: this.append(5)) == ("TypeError", "Attempt to append a non SwigPyObject")
    # A bare pointer object stands for its proxy.
    assert m.Raster_Valid(this) is True


def test_delete_clears_ownership():
    raster = m.Raster_ConstructEmpty(m.Raster_R8, p.ivec3(1, 1, 1))
    this = raster.this
    m.delete_Raster(raster)
    assert this.own() is False
    del raster
    gc.collect()


# The sanitizers' allocator reports an impossible allocation instead of throwing.
@pytest.mark.skipif(bool(os.environ.get("LUMIVOX_SANITIZED")), reason="sanitizer allocator")
def test_engine_exception_becomes_python_exception():
    # 256 TiB of voxels: the std::bad_alloc of the allocation must not end the process.
    kind, _ = raised(lambda: m.Raster_ConstructEmpty(m.Raster_RGBA32, p.ivec3(1 << 16, 1 << 16, 1 << 12)))
    assert kind == "MemoryError"
