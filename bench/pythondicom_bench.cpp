// DICOM headers and planes read by a script through the Python module, beside pydicom reading
// the same files in the same run (the anchor): headers alone (`DICOMReader.GetDICOMFileInfo`
// against `pydicom.dcmread(..., stop_before_pixels=True)`), then whole planes
// (`DICOMReader.ReadBlock` of an opened series against `dcmread(...).pixel_array`). The series,
// 64 slices of 256 x 256 16-bit samples, is written by pydicom into a temporary folder before
// the timed loops. The program embeds the interpreter and imports the module from the build
// tree.
#include "benchpython.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr int Slices = 64;

const char* const Script = R"(
import tempfile, os
import numpy, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
import pylumivox as lv

folder = tempfile.mkdtemp(prefix="lumivox-pythondicom-")
files = []
rng = numpy.random.default_rng(1)
for k in range(slices):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    path = os.path.join(folder, f"s{k:03d}.dcm")
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.Modality, ds.InstanceNumber, ds.SliceLocation, ds.SliceThickness = "CT", k + 1, float(k), 1.0
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.Rows, ds.Columns = 1, "MONOCHROME2", 256, 256
    ds.PixelSpacing = [0.5, 0.5]
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.PixelData = rng.integers(0, 65535, size=(256, 256), dtype=numpy.uint16).tobytes()
    ds.save_as(path, write_like_original=False)
    files.append(path)

reader = lv.DICOMReader()
series = lv.DICOMReader()
series.OpenFiles(lv.StringList(files))

def module_headers():
    info = lv.DICOMFileInfo()
    return sum(1 for f in files if reader.GetDICOMFileInfo(f, info))

def pydicom_headers():
    return sum(1 for f in files if pydicom.dcmread(f, stop_before_pixels=True).Rows == 256)

def module_planes():
    offset_size = [(lv.ivec3(0, 0, z), lv.ivec3(256, 256, 1)) for z in range(slices)]
    return sum(1 for o, s in offset_size if series.ReadBlock(o, s, 0).Valid())

def pydicom_planes():
    return sum(1 for f in files if pydicom.dcmread(f).pixel_array.shape == (256, 256))
)";

PyObject* Namespace()
{
    static PyObject* globals = RunScriptInMain(Script, "slices", Slices);
    return globals;
}

// Runs one pass of the named script function; the files it handled, or -1.
long long Pass(const char* name) { return CallScriptFunction(Namespace(), name); }

void Run(benchmark::State& state, const char* name)
{
    long long count = 0;
    for (auto _ : state)
        count = Pass(name);
    if (count != Slices)
        state.SkipWithError("a pass did not read every file");
    state.SetItemsProcessed(int64_t(state.iterations()) * Slices);
}

void BM_ModuleHeaders(benchmark::State& state) { Run(state, "module_headers"); }
void BM_PydicomHeaders(benchmark::State& state) { Run(state, "pydicom_headers"); }
void BM_ModulePlanes(benchmark::State& state) { Run(state, "module_planes"); }
void BM_PydicomPlanes(benchmark::State& state) { Run(state, "pydicom_planes"); }
BENCHMARK(BM_ModuleHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PydicomHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModulePlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PydicomPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The series is written and the module imported outside the timed loops.
    StartInterpreterWithModule();
    Namespace();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
