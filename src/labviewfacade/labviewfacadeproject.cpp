#include "labviewfacade/labviewfacadeproject.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/core.h"
#include "datalibraries/volumelibrary.h"
#include "executiondriver/executiondriver.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/readerfactory.h"
#include "labviewfacade/labviewfacade.h"
#include "projectfileio/projectio.h"
#include "sbframework/sblog.h"

namespace
{

// The provider for the described series, or an invalid one for a type no reader opens.
DataProvider OpenDescribed(DirectoryDescription& description, const std::string& referenceFile, bool tiffFlag)
{
    switch (description.GetFileType())
    {
    case DirectoryDescription::Imaris:
        return OpenHDF5(referenceFile);
    case DirectoryDescription::DICOM:
        return OpenDICOMs(description.GetFileList());
    // Numbered series place each file at its number, a missing one an empty plane.
    case DirectoryDescription::TIFF:
        return OpenTIFFs(description.GetPlaneList(), tiffFlag);
    case DirectoryDescription::PNG:
        return OpenPNGs(description.GetPlaneList());
    case DirectoryDescription::JPEG:
        return OpenJPEGs(description.GetPlaneList());
    case DirectoryDescription::OIR:
        return OpenOlympus(referenceFile);
    case DirectoryDescription::ND2:
        return OpenNd2(referenceFile);
    case DirectoryDescription::CZI:
        return OpenCZI(referenceFile);
    default:
        return DataProvider();
    }
}

} // namespace

bool LabViewFacade_CreateProject(const char* name, const char* folder, const char* referenceFile, bool tiffFlag)
{
    if (name == nullptr || folder == nullptr || referenceFile == nullptr)
        return false;
    const std::string projectName = name;
    const std::filesystem::path projectFolder = folder;

    DirectoryDescription description;
    description.InspectByReferenceFile(referenceFile);
    // A reader refuses a file it cannot read with an exception, which must not leave this C
    // export: it is told and the project is not converted.
    DataProvider provider;
    try
    {
        provider = OpenDescribed(description, referenceFile, tiffFlag);
    }
    catch (const std::exception& error)
    {
        Print(LOG_ERROR, "LabViewFacade_CreateProject: '%s' cannot be read: %s", referenceFile, error.what());
        return false;
    }
    if (!provider.Valid())
    {
        std::printf("Unsupported file type.\n");
        std::fflush(stdout);
        return false;
    }
    // An old project of that name stays until the new one is whole.
    ProjectIO::ProjectReplacement replacement;
    std::string error;
    ExecutionDriver& driver = GetLabViewExecutionDriver();
    if (!replacement.Begin(projectFolder, projectName, &error))
    {
        Print(LOG_ERROR, "LabViewFacade_CreateProject: the project '%s' could not be created in '%s': %s",
              projectName.c_str(), folder, error.c_str());
        return false;
    }
    {
        ProjectIO::Project project = replacement.Create();
        if (project.GetPathToLvgFile().empty())
        {
            Print(LOG_ERROR, "LabViewFacade_CreateProject: the project '%s' could not be created in '%s'",
                  projectName.c_str(), folder);
            return false;
        }
        ConversionDriver conversion;
        conversion.SetInput(provider);
        conversion.SetOutput(project);
        conversion.StartAsynchronous();
        while (conversion.GetPercentage() < 100.0f)
        {
            std::printf("Creating project...\n");
            std::fflush(stdout);
            if (driver.GetMode() == ExecutionDriver::Manual)
                driver.Update();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error = conversion.GetError();
    }
    // A failed conversion leaves the old project: the new one gets no library entry.
    if (!error.empty() || !replacement.Commit(&error))
    {
        Print(LOG_ERROR, "LabViewFacade_CreateProject: converting '%s' failed: %s", referenceFile, error.c_str());
        return false;
    }
    std::printf("Finished creating project!\n");
    std::fflush(stdout);

    VolumeLibrary library;
    library.ReloadLibrary();
    VolumeLibrary::LibraryEntry entry;
    entry.name = projectName;
    entry.path = (projectFolder / projectName / (projectName + ".lvg")).string();
    entry.local = true;
    entry.mandatory = false;
    library.PutEntry(entry, std::string(), true);
    // The engine's own library object would write its older copy back at its next save and
    // lose the entry: it reads the file again.
    if (Core* core = driver.GetApp()->GetCorePointer())
        if (VolumeLibrary* engineLibrary = core->GetVolumeLibrary())
            engineLibrary->ReloadLibrary();
    return true;
}
