#pragma once
// A project key/value store in a temporary folder and world states to fill tracks with, shared
// by the key-frame tests.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <leveldb/options.h>

#include "keyframes/worldstatetrack.h"
#include "projectfileio/dbaccessor.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace KeyFrameTest
{

class Store
{
public:
    Store() { Open(); }
    void Open()
    {
        m_db.SetPath(m_folder / "db");
        leveldb::Options options;
        options.create_if_missing = true;
        std::string error;
        EXPECT_TRUE(m_db.Open(options, error)) << error;
    }
    void Reopen()
    {
        m_db.Close();
        m_db = ProjectIO::DBAccessor();
        Open();
    }
    ProjectIO::DBAccessor& Db() { return m_db; }
    bool Has(const std::string& key) const
    {
        std::string value;
        return m_db.GetRaw(key, value);
    }

private:
    LvTest::TempDir m_folder;
    ProjectIO::DBAccessor m_db;
};

// A reset state placed x along the x axis, with a render-setting text that names x.
inline StateSync::WorldState StateAt(float x)
{
    StateSync::WorldState state;
    state.Reset();
    state.SetBlockValue(StateSync::WorldState::StateBlock::PROJECT_TRANSFORMATION,
                        glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)));
    state.SetShaderUniforms("{\"x\":\"" + std::to_string(int(x)) + "\"}");
    return state;
}

// Key frames (start, hold) with states at x = start / 1000.
inline std::map<int32_t, WorldStateTrack::KeyFrame> Frames(const std::map<int32_t, int32_t>& holds)
{
    std::map<int32_t, WorldStateTrack::KeyFrame> frames;
    for (const auto& [start, hold] : holds)
        frames[start] = WorldStateTrack::KeyFrame{StateAt(float(start) / 1000.0f), hold};
    return frames;
}

} // namespace KeyFrameTest
