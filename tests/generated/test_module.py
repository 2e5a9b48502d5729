import os
import subprocess
import sys

import _pylumivox
import pylumivox


def test_import_twice_gives_one_module():
    import _pylumivox as again
    assert again is _pylumivox
    assert sys.modules["_pylumivox"] is _pylumivox


def test_module_links_no_libpython():
    needed = subprocess.run(["readelf", "-d", _pylumivox.__file__], check=True, capture_output=True,
                            text=True).stdout
    assert "liblumivox.so" in needed
    assert "libpython" not in needed


def test_runtime_registry_capsule():
    registry = sys.modules["swig_runtime_data4"]
    assert type(registry.type_pointer_capsule).__name__ == "PyCapsule"


CONSTANTS = [
    ("TYPE_AE", 0), ("TYPE_SQ", 18), ("TYPE_Implicit", 27),
    ("DirectoryDescription_Invalid", 0), ("DirectoryDescription_LIF", 11), ("DirectoryDescription_Null", 12),
    ("LibraryEntry_DENSE", 0), ("LibraryEntry_SPARSE", 1), ("MAX_KEY", 1024),
    ("UINT8", 0), ("UINT16", 1), ("UINT32", 2), ("HALF_FLOAT", 3), ("FLOAT", 4),
    ("SingleChannel", 1), ("FourChannels", 4),
    ("IO_VERSION", 2), ("IO_VERSION_MASK", 0xFFFF), ("IO_FLAGS_MASK", 0x7FFF0000), ("HAS_EMBEDDED_LVM", 0x20000),
    # The magic numbers are ASCII read as little-endian 32-bit words.
    ("IO_INDEX_TABLE_DONE", int.from_bytes(b"INDX", "little")), ("IO_MAGIC_INT_MASK", 0x5EDA8A6D),
    ("IO_MAGIC_INT", int.from_bytes(b"lmvx", "little")),
    ("PS_INVALID", 0), ("PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_LUMIVOX", 1), ("PS_VALID", 5),
    ("Raster_R8", 0), ("Raster_RGBA32", 11), ("Raster_RF", 12), ("Raster_RGBAHF", 19),
    ("IFile_FILE_READ", 0), ("IFile_FILE_APPEND_UPDATE", 6),
    ("Location_Resources", 0), ("Location_ProgramFiles", 6), ("Location_UserMusic", 10),
    ("SHARED_PTR_DISOWN", 0),
]


def test_constants():
    for name, value in CONSTANTS:
        assert getattr(_pylumivox, name) == value, name
        assert type(getattr(_pylumivox, name)) is int, name
    assert _pylumivox.IO_MAGIC_INT == 0x78766D6C


def test_constant_counts_by_group():
    names = [n for n in dir(_pylumivox) if isinstance(getattr(_pylumivox, n), int)]
    assert len([n for n in names if n.startswith("TYPE_")]) == 28
    assert len([n for n in names if n.startswith("DirectoryDescription_")]) == 13
    assert len([n for n in names if n.startswith("Raster_") and n[7:].isupper()]) == 20
    assert len([n for n in names if n.startswith("IFile_")]) == 7
    assert len([n for n in names if n.startswith("Location_")]) == 11


FUNCTIONS = """
Raster_GetBytesPerVoxel Raster_Valid Raster_GetSize Raster_GetDataSize Raster_GetScanLineSizeAligned
Raster_GetScanLineSize Raster_SetDataType Raster_GetDataType Raster_ConstructEmpty
Raster_ConstructEmptyFileMapped Raster_ConstructFromData Raster_AssignMemoryReservation Raster_GetScanLinePtr Raster_Place Raster_PlaceResized Raster_Crop
Raster_DownSample2X Raster_GetMask Raster_Combine Raster_Resize Raster_ExtractChannel Raster_Inverse
Raster_ConvertTo8Bit Raster_ConvertTo16Bit Raster_ConvertToFloat Raster_ConvertToR16Bit
Raster_LinearTransform Raster_MirrorY Raster_Clear Raster_Export Raster_Import Raster_size new_Raster
delete_Raster Raster_swigregister Raster_swiginit GetRasterAsNumpyArray GetRasterFromNumpyArray SLIC
DataTypeAndChannelToRasterType RasterTypeToDataTypeAndChannel GetDataTypeAsString
new_ivec2 ivec2_x_set ivec2_x_get ivec2_y_set ivec2_y_get delete_ivec2 ivec2_swigregister ivec2_swiginit
new_ivec3 ivec3_x_set ivec3_x_get ivec3_z_set ivec3_z_get delete_ivec3 ivec3_swigregister
new_vec2 vec2_x_set vec2_y_get delete_vec2 new_vec3 vec3_z_set vec3_z_get delete_vec3
new_vec4 vec4_w_set vec4_w_get delete_vec4 new_comparator comparator___call__ delete_comparator
comparator_swigregister RunPythonScript InitSkimage FileSystem_AddArchive FileSystem_GetTimes
""".split()


def test_functions_present():
    missing = [name for name in FUNCTIONS if not callable(getattr(_pylumivox, name, None))]
    assert missing == []


def test_proxy_classes_registered():
    raster = pylumivox.Raster.ConstructEmpty(_pylumivox.Raster_R8, pylumivox.ivec3(1, 1, 1))
    assert type(raster) is pylumivox.Raster
    assert type(raster.GetSize()) is pylumivox.ivec3


def test_pointer_object_type():
    this = pylumivox.ivec3(1, 2, 3).this
    assert type(this).__name__ == "SwigPyObject"
    assert type(this).__doc__ == "Swig object carries a C/C++ instance pointer"
    assert repr(this).startswith("<Swig Object of type 'glm::tvec3< int,glm::highp > *' at 0x")
