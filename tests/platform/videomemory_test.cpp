// Free video memory: the configured budget minus what the engine holds, or the vendor figure
// where a query is installed; the held count never goes negative.

#include <gtest/gtest.h>

#include "platform/videomemory.h"

namespace
{

using namespace SB::Platform;

class VideoMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetVendorVideoMemoryQuery(nullptr);
        AddHeldVideoMemory(-static_cast<int64_t>(GetHeldVideoMemory()));
    }
    void TearDown() override { SetUp(); }
};

bool AnswersTwelve(int64_t& kb)
{
    kb = 12;
    return true;
}

bool HasNoQuery(int64_t&)
{
    return false;
}

} // namespace

TEST_F(VideoMemoryTest, BudgetMinusHeldBytesInKilobytes)
{
    EXPECT_EQ(QueryFreeVideoMemoryKB(1 << 20), 1024);
    AddHeldVideoMemory(256 * 1024);
    EXPECT_EQ(GetHeldVideoMemory(), 256u * 1024u);
    EXPECT_EQ(QueryFreeVideoMemoryKB(1 << 20), 768);
    // Held beyond the budget: nothing free, never negative.
    AddHeldVideoMemory(4 << 20);
    EXPECT_EQ(QueryFreeVideoMemoryKB(1 << 20), 0);
    // Budgets past 4 GiB stay exact.
    EXPECT_EQ(QueryFreeVideoMemoryKB(uint64_t(64) << 30), int64_t((uint64_t(64) << 30) - GetHeldVideoMemory()) / 1024);
}

TEST_F(VideoMemoryTest, ReturningMoreThanHeldStopsAtZero)
{
    AddHeldVideoMemory(100);
    AddHeldVideoMemory(-1000);
    EXPECT_EQ(GetHeldVideoMemory(), 0u);
}

TEST_F(VideoMemoryTest, VendorFigureWinsWhereTheQueryAnswers)
{
    SetVendorVideoMemoryQuery(&AnswersTwelve);
    EXPECT_EQ(QueryFreeVideoMemoryKB(1 << 20), 12);
    SetVendorVideoMemoryQuery(&HasNoQuery);
    EXPECT_EQ(QueryFreeVideoMemoryKB(1 << 20), 1024);
}
