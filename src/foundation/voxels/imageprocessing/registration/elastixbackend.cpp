// The registration backend over ITK and the elastix program. ITK's headers are compiled here
// only. Volumes are held as 32-bit float images (every 8- and 16-bit sample is exact there)
// together with the pixel type the files had.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <itkCastImageFilter.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkImageSeriesReader.h>
#include <itkMetaImageIOFactory.h>
#include <itkMinimumMaximumImageCalculator.h>
#include <itkPNGImageIOFactory.h>
#include <itkRescaleIntensityImageFilter.h>
#include <itkTIFFImageIOFactory.h>

#include "foundation/voxels/imageprocessing/registration/registrationbackend.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/filesystem.h"

using FloatImage = itk::Image<float, 3>;
using UInt16Image = itk::Image<uint16_t, 3>;

// One volume as the backend's methods hand it around. The samples in image are float whatever
// pixelType says; pixelType only remembers what the files held, so that a caller can tell a signed
// 16-bit volume from the rest. Code that changes the range of the samples has to set the matching
// pixelType itself, as ShiftSigned does.
struct RegistrationImage
{
    FloatImage::Pointer image;
    int pixelType = RegistrationBackend::Other;
};

namespace
{

// The parameter files of the two registration stages, in the order elastix runs them.
const char* const ParameterFiles[] = {"registration/Translation.txt", "registration/Affine.txt"};

void RegisterImageIOs()
{
    // ITK keeps its factories in one process-wide list and each registration call adds another
    // entry, so this must run once however many backends are made, also when two threads make them
    // at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        itk::TIFFImageIOFactory::RegisterOneFactory();
        itk::MetaImageIOFactory::RegisterOneFactory();
        itk::PNGImageIOFactory::RegisterOneFactory();
    });
}

// Asks the registered factories for a reader that accepts the file, then reads only its header,
// not its voxels. Needs RegisterImageIOs to have run. Component types without a case of their own,
// such as 32-bit integers or floats, come back as Other.
int PixelTypeOf(const std::string& fileName)
{
    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
    if (!io)
        throw std::runtime_error("no image reader recognises " + fileName);
    io->SetFileName(fileName);
    io->ReadImageInformation();
    using C = itk::IOComponentEnum;
    switch (io->GetComponentType())
    {
    case C::CHAR:
        return RegistrationBackend::Int8;
    case C::UCHAR:
        return RegistrationBackend::UInt8;
    case C::SHORT:
        return RegistrationBackend::Int16;
    case C::USHORT:
        return RegistrationBackend::UInt16;
    default:
        return RegistrationBackend::Other;
    }
}

// A private temporary folder, removed with this object.
class TempFolder
{
public:
    // The XXXXXX is replaced in place by mkdtemp, which also creates the folder with access for
    // the current user only. When it fails the constructor throws, so the destructor does not run
    // and nothing is removed.
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivox-registration-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("could not create a temporary folder");
        m_path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload reports a failure without throwing; an exception leaving a
        // destructor while another one is being handled would end the program.
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The file keeps the float samples unchanged, and the format follows from the extension of path.
// ITK's exceptions pass through to the caller, which turns them into its own message.
void WriteFloat(const FloatImage* image, const std::string& path)
{
    auto writer = itk::ImageFileWriter<FloatImage>::New();
    writer->SetFileName(path);
    writer->SetInput(image);
    writer->Update();
}

// Copies a parameter file, with the value that fills the parts of the fixed volume the moved
// one does not cover set to the moving volume's lowest sample (its background; 0 would lie
// inside the range of a signed volume).
void CopyParameters(const char* name, const std::filesystem::path& target, float background)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        throw std::runtime_error(std::string("the registration parameter file ") + name + " is missing");
    std::string text = file.ReadWholeFile();
    const std::string key = "(DefaultPixelValue ";
    // Replaces everything from the key to its closing bracket: a lowest sample of -1024 gives
    // "(DefaultPixelValue -1024.000000)". Without the key or the bracket, end is npos and the text
    // is written as it was read.
    const size_t at = text.find(key);
    const size_t end = at == std::string::npos ? at : text.find(')', at);
    if (end != std::string::npos)
        text.replace(at, end + 1 - at, key + std::to_string(background) + ")");
    // A new file in the registration's own folder.
    std::string failure;
    if (!SB::WriteNewFile(target, text.data(), text.size(), &failure))
        throw std::runtime_error(failure);
}

// Runs a program with its output in a log file; returns its exit status (-1 when it could not
// start or ended by a signal).
int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log)
{
    // The pointers borrow the strings in arguments, which must stay unchanged until the spawn
    // below. The list has to end in a null pointer, and the first entry is looked up in PATH when
    // it has no slash.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn, not fork: the engine has many threads, and nothing runs between the split
    // and the program but the redirection.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A new file of the run's own folder, never one that stands there or a link's target.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // Comes after the open, because the actions run in the order they were added: descriptor 1 has
    // to be the log before 2 becomes a copy of it. Both streams then share one file offset and do
    // not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait while the program still runs, so EINTR only means waiting
    // again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Half the hardware threads (1 to 8): the volumes are registered one at a time beside the
// engine's own work.
unsigned Threads()
{
    // hardware_concurrency may return 0 when the number is unknown, which the clamp turns into 1.
    // With 6 hardware threads the result is 3, with 32 it is 8.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
}

// Holds no fields: each method works on the images passed in and returns a new one, so the inputs
// can be used again for the next registration. Failures leave as std exceptions.
class ElastixBackend : public RegistrationBackend
{
public:
    ElastixBackend() { RegisterImageIOs(); }

    RegistrationImagePtr ReadSeries(const std::vector<std::string>& fileNames) override
    {
        for (const std::string& name : fileNames)
            if (!std::filesystem::is_regular_file(name))
                throw std::runtime_error("no such file: " + name);
        auto result = std::make_shared<RegistrationImage>();
        // Needs at least one file name. The first file alone decides the type recorded for the
        // whole series.
        result->pixelType = PixelTypeOf(fileNames.front());
        try
        {
            auto reader = itk::ImageSeriesReader<FloatImage>::New();
            // The files are stacked in the order given, so the list must already be in slice
            // order.
            reader->SetFileNames(fileNames);
            reader->Update();
            result->image = reader->GetOutput();
            // Detaches the volume from the reader that made it, so that it stands alone once the
            // reader is gone and later filters do not reach back to the files.
            result->image->DisconnectPipeline();
        }
        catch (const itk::ExceptionObject& error)
        {
            throw std::runtime_error(error.GetDescription());
        }
        return result;
    }

    int GetPixelType(const RegistrationImage& image) const override { return image.pixelType; }

    RegistrationImagePtr ShiftSigned(const RegistrationImage& image) override
    {
        auto result = std::make_shared<RegistrationImage>();
        result->pixelType = UInt16;
        result->image = FloatImage::New();
        // Copies spacing, origin and orientation, which the registration needs to place the voxels
        // in space; the size comes from SetRegions and must be set before Allocate.
        result->image->CopyInformation(image.image);
        result->image->SetRegions(image.image->GetLargestPossibleRegion());
        result->image->Allocate();
        const float* in = image.image->GetBufferPointer();
        float* out = result->image->GetBufferPointer();
        const size_t count = image.image->GetLargestPossibleRegion().GetNumberOfPixels();
        // Expects Int16 samples, for which the sum stays within 0 to 65535: -32768 becomes 0,
        // -1000 becomes 31768 and 32767 becomes 65535. Float holds all of these exactly.
        for (size_t i = 0; i < count; ++i)
            out[i] = float(uint16_t(int32_t(in[i]) + 32768));
        return result;
    }

    void WriteRescaled(const RegistrationImage& image, const std::string& path) override
    {
        try
        {
            // The filter finds the volume's own lowest and highest sample and maps them to 0 and
            // 65535, so files written from different volumes do not share a scale. In a volume
            // from 100 to 300, a sample of 200 lands near the middle, about 32767.
            auto rescale = itk::RescaleIntensityImageFilter<FloatImage, FloatImage>::New();
            rescale->SetOutputMinimum(0.0f);
            rescale->SetOutputMaximum(65535.0f);
            rescale->SetInput(image.image);
            auto cast = itk::CastImageFilter<FloatImage, UInt16Image>::New();
            cast->SetInput(rescale->GetOutput());
            auto writer = itk::ImageFileWriter<UInt16Image>::New();
            writer->SetFileName(path);
            writer->SetInput(cast->GetOutput());
            // Nothing is computed until here: this call pulls the data through the rescaling and
            // the cast, so errors from all three steps surface at this point.
            writer->Update();
        }
        catch (const itk::ExceptionObject& error)
        {
            throw std::runtime_error("could not write " + path + ": " + error.GetDescription());
        }
    }

    RegistrationImagePtr Register(const RegistrationImage& fixed, const RegistrationImage& moving) override
    {
        // Declared first so that it outlives everything that uses the folder; it is removed on
        // return and on each throw below. The result must therefore be fully in memory before the
        // method ends.
        TempFolder folder;
        const std::filesystem::path dir = folder.Path();
        std::vector<std::string> arguments = {"elastix",
                                              "-f",
                                              (dir / "fixed.mha").string(),
                                              "-m",
                                              (dir / "moving.mha").string(),
                                              "-out",
                                              dir.string(),
                                              "-threads",
                                              std::to_string(Threads())};
        try
        {
            WriteFloat(fixed.image, (dir / "fixed.mha").string());
            WriteFloat(moving.image, (dir / "moving.mha").string());
        }
        catch (const itk::ExceptionObject& error)
        {
            throw std::runtime_error(std::string("could not write the temporary images: ") + error.GetDescription());
        }
        auto range = itk::MinimumMaximumImageCalculator<FloatImage>::New();
        range->SetImage(moving.image);
        // GetMinimum only returns what this call has computed, so it has to come before the loop.
        range->ComputeMinimum();
        int stage = 0;
        for (const char* name : ParameterFiles)
        {
            const std::filesystem::path parameters = dir / ("parameters" + std::to_string(stage++) + ".txt");
            CopyParameters(name, parameters, range->GetMinimum());
            // elastix runs the stages in the order of their -p arguments, each starting from the
            // transform of the one before, so the order of ParameterFiles matters.
            arguments.insert(arguments.end(), {"-p", parameters.string()});
        }
        const int status = RunProgram(arguments, dir / "run.log");
        // elastix numbers its result images by stage. After two parameter files stage is 2, so the
        // final image is result.1.mha.
        const std::filesystem::path resultPath = dir / ("result." + std::to_string(stage - 1) + ".mha");
        if (status != 0 || !std::filesystem::is_regular_file(resultPath))
            throw std::runtime_error("elastix failed (exit status " + std::to_string(status) + ")");
        auto result = std::make_shared<RegistrationImage>();
        // The resampled voxels are interpolated floats and no longer have the type of the moving
        // volume's files.
        result->pixelType = Other;
        try
        {
            auto reader = itk::ImageFileReader<FloatImage>::New();
            reader->SetFileName(resultPath.string());
            reader->Update();
            result->image = reader->GetOutput();
            result->image->DisconnectPipeline();
        }
        catch (const itk::ExceptionObject& error)
        {
            throw std::runtime_error(std::string("could not read the registered image: ") + error.GetDescription());
        }
        return result;
    }
};

} // namespace

std::unique_ptr<RegistrationBackend> MakeElastixBackend()
{
    return std::make_unique<ElastixBackend>();
}
