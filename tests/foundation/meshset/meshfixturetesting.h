#pragma once
// The mesh importers' test models, written once per test process by meshfixtures.py into a
// temporary folder that lives until the process ends.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace MeshFixtures
{

inline const std::filesystem::path& Folder()
{
    static std::unique_ptr<LvTest::TempDir> folder;
    if (folder == nullptr)
    {
        folder = std::make_unique<LvTest::TempDir>();
        const std::string command =
            std::string("/usr/bin/python3 ") + LUMIVOX_MESH_FIXTURES + " " + folder->Path().string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return folder->Path();
}

inline std::filesystem::path Path(const std::string& name)
{
    return Folder() / name;
}

} // namespace MeshFixtures
