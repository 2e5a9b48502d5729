// The wristwatch: which digit nodes change from one shown time to the next, the wrist offsets
// per headset and side, and the placement on the wrist pose.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "platform/localclock.h"
#include "sbframework/sbscene/scenenode.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "vrwidgets/modelnodes.h"
#include "vrwidgets/wristwatch.h"
#include "widgetcore.h"

namespace
{

std::tm At(int hour, int minute)
{
    std::tm time{};
    time.tm_hour = hour;
    time.tm_min = minute;
    return time;
}

class WristwatchTest : public LvTest::WidgetCoreTest
{
protected:
    void TearDown() override
    {
        SB::Platform::SetLocalTimeSource(nullptr);
        LvTest::WidgetCoreTest::TearDown();
    }
    Wristwatch& Watch() { return *m_core->GetWristwatch(); }
    // Shows the time and returns, per digit node, the digit it was set to, or -1 when the
    // update left it alone (each node is first given a marker texture).
    std::vector<int> ShowTime(int hour, int minute)
    {
        const char* nodes[4] = {"segDisplay_0", "segDisplay_1", "segDisplay_2", "segDisplay_3"};
        const SB::TexturePtr marker = SB::TextureManager::GetInstance().GetTexture("checkMark.pvr", true);
        for (const char* node : nodes)
            ModelNodes::SetTexture(Watch().GetModel()->FindChild(node), 0, marker);
        SB::Platform::SetLocalTimeSource([=] { return At(hour, minute); });
        Watch().Update();
        std::vector<int> digits;
        for (int i = 0; i < 4; ++i)
        {
            const SB::TexturePtr shown = Watch().GetShownTexture(i);
            int digit = -1;
            for (int d = 0; d < 10; ++d)
                if (shown != marker && shown == Watch().GetDigitTexture(d))
                    digit = d;
            digits.push_back(digit);
        }
        return digits;
    }
};

} // namespace

TEST_F(WristwatchTest, OnlyChangedDigitsAreReplaced)
{
    ASSERT_NE(Watch().GetModel()->FindChild("segDisplay_3"), nullptr);
    ASSERT_NE(Watch().GetDigitTexture(9), nullptr);
    const struct
    {
        int hour, minute;
        std::vector<int> digits;
    } steps[] = {
        // Tens of 09 and 05 equal the initial tens (0): only the units change.
        {9, 5, {-1, 9, -1, 5}},
        {9, 5, {-1, -1, -1, -1}},
        {9, 59, {-1, -1, 5, 9}},
        {10, 0, {1, 0, 0, 0}},
        {10, 1, {-1, -1, -1, 1}},
        {23, 1, {2, 3, -1, -1}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(ShowTime(step.hour, step.minute), step.digits) << step.hour << ":" << step.minute;
}

TEST_F(WristwatchTest, MidnightFirstChangesNothing)
{
    EXPECT_EQ(ShowTime(0, 0), (std::vector<int>{-1, -1, -1, -1}));
}

TEST(WristwatchOffsetTest, OffsetTable)
{
    const std::string closeFit = "WindowsMR: 0x045E/0x066A/0/2";
    const std::string other = "WindowsMR: 0x045E/0x066A/0/3"; // also 28 characters
    const struct
    {
        int type;
        bool primary;
        std::string model;
        glm::vec3 offset;
    } cases[] = {
        {0, true, "", {-0.03f, -0.02f, -0.01f}},  {0, false, "", {-0.03f, 0.02f, -0.01f}},
        {1, true, "", {-0.02f, -0.02f, 0.0f}},    {1, false, "", {-0.02f, 0.02f, 0.0f}},
        {2, true, closeFit, {-0.03f, -0.05f, 0}}, {2, false, closeFit, {-0.03f, 0.05f, 0}},
        {2, true, other, {-0.03f, -0.15f, 0}},    {2, false, other, {-0.03f, 0.15f, -0.03f}},
        {3, true, "", {0, 0, 0}},                 {7, false, "", {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Wristwatch::WristOffset(c.type, c.primary, c.model), c.offset) << c.type << c.primary << c.model;
}

TEST_F(WristwatchTest, PlacedOnTheWristPose)
{
    const glm::mat4 pose = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)),
                                       glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    // Type 3: exactly the wrist pose.
    Watch().UpdateTransform(pose);
    EXPECT_EQ(Watch().GetTransform(), pose);
    // HTC, primary side: (-0.03, -0.02, -0.01) in the pose's axes (x turned onto y).
    ConfigManager::m_variables.SetBoolVariable("isPrimaryWristHand", true);
    Watch().SetHeadsetType(0);
    Watch().UpdateTransform(pose);
    const glm::vec3 position(Watch().GetTransform()[3]);
    EXPECT_NEAR(position.x, 1.0f + 0.02f, 1e-6f);
    EXPECT_NEAR(position.y, 2.0f - 0.03f, 1e-6f);
    EXPECT_NEAR(position.z, 3.0f - 0.01f, 1e-6f);
    EXPECT_EQ(Watch().GetTransform()[0], pose[0]);
}
