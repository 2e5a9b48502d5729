#pragma once
// The fuzz entries by their targets' names (generated into fuzzentries.cpp from the list in
// fuzz/CMakeLists.txt), for the corpus replay test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzEntry
{
    std::string name;
    int (*entry)(const uint8_t* data, size_t size);
};

const std::vector<FuzzEntry>& FuzzEntries();
