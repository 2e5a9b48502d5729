#pragma once

// The entry of the STEP reader module (liblumivox_step.so), which holds the CAD kernel: the
// engine loads it on its first STEP import, from the folder of the engine's binaries.

#include <string>
#include <vector>

namespace MeshImporters
{

inline constexpr const char* STEP_READER_MODULE = "liblumivox_step.so";
inline constexpr const char* STEP_READER_ENTRY = "LumivoxReadSTEPTriangles";

// Reads the file at the native path: true with the triangle corners (x, y, z each, three
// corners a triangle, a reversed face's corners in the face's order), else false with the
// reason. It silences the kernel's messages for the rest of the process, and the kernel can
// crash on a damaged file: call it only in a process made to read one file.
using ReadSTEPTrianglesFunction = bool (*)(const char* nativePath, std::vector<float>* positions, std::string* reason);

} // namespace MeshImporters

extern "C" bool LumivoxReadSTEPTriangles(const char* nativePath, std::vector<float>* positions, std::string* reason);
