#pragma once
// The mesh importers' test models, written once per test process by meshfixtures.py into a
// temporary folder that lives until the process ends; and each mesh's own bounding box as
// assimp reads a model file.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/common.hpp>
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

// Each mesh's own bounding box (minimum, maximum) as assimp reads the file: its positions in the
// mesh's own coordinates, no node's transform applied, from `assimp dump` (its XML, no
// post-processing); empty when assimp does not read the file. scratch: where the dump is written.
inline std::vector<std::pair<glm::vec3, glm::vec3>> AssimpMeshBoxes(const std::filesystem::path& path,
                                                                     const std::filesystem::path& scratch)
{
    std::vector<std::pair<glm::vec3, glm::vec3>> boxes;
    const std::string command = "assimp dump '" + path.string() + "' '" + scratch.string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return boxes;
    std::istringstream lines(LvTest::ReadWholeFile(scratch));
    bool inside = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("<Positions ") != std::string::npos)
        {
            inside = true;
            boxes.emplace_back(glm::vec3(1e30f), glm::vec3(-1e30f));
            continue;
        }
        if (line.find("</Positions>") != std::string::npos)
        {
            inside = false;
            continue;
        }
        glm::vec3 p;
        if (inside && std::sscanf(line.c_str(), " %f %f %f", &p.x, &p.y, &p.z) == 3)
        {
            boxes.back().first = glm::min(boxes.back().first, p);
            boxes.back().second = glm::max(boxes.back().second, p);
        }
    }
    return boxes;
}

// The box that holds the boxes.
inline std::pair<glm::vec3, glm::vec3> Union(const std::vector<std::pair<glm::vec3, glm::vec3>>& boxes)
{
    std::pair<glm::vec3, glm::vec3> all{glm::vec3(1e30f), glm::vec3(-1e30f)};
    for (const auto& [low, high] : boxes)
        all = {glm::min(all.first, low), glm::max(all.second, high)};
    return all;
}

} // namespace MeshFixtures
