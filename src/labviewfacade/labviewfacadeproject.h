#pragma once
// The LabVIEW facade's project creation: converts an image series into a new native project
// and adds it to the project library, running engine frames on the host's thread while the
// conversion proceeds on the conversion driver's workers.
//
// Thread safety: the host's thread, the one that called LabViewFacade_Init.

extern "C"
{
    // Converts the series that referenceFile belongs to (its format found by inspecting the
    // file and its folder; tiffFlag: TIFF files are time points) into the project
    // <folder>/<name>/<name>.lvg and adds the library entry <name> for it. Prints "Creating
    // project..." for each frame run while converting and "Finished creating project!" at
    // the end. False, without a library entry, for a type no reader opens ("Unsupported file
    // type." is printed), a project that cannot be created, or a conversion that fails (its
    // error is logged); the project folder made for it stays.
    bool LabViewFacade_CreateProject(const char* name, const char* folder, const char* referenceFile, bool tiffFlag);
}
