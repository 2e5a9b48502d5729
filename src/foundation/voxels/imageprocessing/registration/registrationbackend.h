#pragma once
// RegistrationBackend is what ElastixRegistration needs of an image library and a registration
// program: read a series of files as one volume, write a volume as 16-bit unsigned samples
// stretched over 0 ... 65535, shift a 16-bit signed volume into the unsigned range, and
// register a moving volume onto a fixed one. Every operation reports failure by throwing
// std::runtime_error with a message that names the file or step concerned.
//
// The library's image type stays behind RegistrationImage, which only the backend's source
// file defines, so that the library's headers are compiled there alone.
//
// Thread safety: an instance may be used by one thread at a time; images are not shared
// between threads while an operation runs on them.

#include <memory>
#include <string>
#include <vector>

struct RegistrationImage;
using RegistrationImagePtr = std::shared_ptr<RegistrationImage>;

class RegistrationBackend
{
public:
    // Pixel types as the registration reports them.
    enum PixelType
    {
        Int8 = 0,
        UInt8 = 1,
        Int16 = 2,
        UInt16 = 3,
        Other = 99,
    };

    virtual ~RegistrationBackend() = default;
    // The files (slices in order, or one volume file) as one volume.
    virtual RegistrationImagePtr ReadSeries(const std::vector<std::string>& fileNames) = 0;
    virtual int GetPixelType(const RegistrationImage& image) const = 0;
    // A copy with 32768 added to every sample (a 16-bit signed volume's range moved onto
    // 0 ... 65535), typed 16-bit unsigned.
    virtual RegistrationImagePtr ShiftSigned(const RegistrationImage& image) = 0;
    // Stretches the samples over 0 ... 65535 and writes them as 16-bit unsigned samples; a
    // 16-bit unsigned volume is only stretched, others are stretched and then cast.
    virtual void WriteRescaled(const RegistrationImage& image, const std::string& path) = 0;
    // The moving volume resampled onto the fixed one after registration.
    virtual RegistrationImagePtr Register(const RegistrationImage& fixed, const RegistrationImage& moving) = 0;
};

// The backend over ITK (reading, rescaling, casting, writing) and the elastix program, which
// registers temporary files with the parameter files of the resource folder "registration".
std::unique_ptr<RegistrationBackend> MakeElastixBackend();
