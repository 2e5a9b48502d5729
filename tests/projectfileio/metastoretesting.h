#pragma once
// A real LevelDB metadata store in a temporary folder, for the tests of the accessor, the
// project metadata and the facade.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include <leveldb/options.h>

#include "projectfileio/dbaccessor.h"
#include "testsupport.h"

namespace LvTest
{

inline ProjectIO::DBAccessor OpenStore(const std::filesystem::path& folder)
{
    ProjectIO::DBAccessor accessor;
    accessor.SetPath(folder);
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    EXPECT_TRUE(accessor.Open(options, error)) << error;
    return accessor;
}

// Every key of the store with its bytes.
inline std::map<std::string, std::string> StoreContent(const ProjectIO::DBAccessor& accessor)
{
    std::map<std::string, std::string> content;
    accessor.VisitPrefix("",
                         [&content](const std::string& key, SB::FileHandle value)
                         {
                             std::string bytes(value.GetSize(), '\0');
                             value.Read(bytes.data(), bytes.size());
                             content[key] = bytes;
                         });
    return content;
}

// The little-endian bytes of a 32-bit value.
inline std::string Int32Bytes(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

inline std::string FloatBytes(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return Int32Bytes(static_cast<int32_t>(bits));
}

} // namespace LvTest
