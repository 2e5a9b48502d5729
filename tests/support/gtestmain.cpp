// The main of every GoogleTest program. A run in which every case skipped (no headless GL on
// this machine, say) ends with SKIPPED_EXIT_CODE, which CTest reports as skipped; any failure
// still ends the run failed. Telling the two apart from the printed summary cannot work: a run
// whose every case failed prints the same "0 tests passed" line as one whose every case skipped.

#include <gtest/gtest.h>

namespace
{
// CTest's SKIP_RETURN_CODE for these programs (cmake/LumivoxGTestSuites.cmake).
constexpr int SKIPPED_EXIT_CODE = 77;
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return SKIPPED_EXIT_CODE;
    return result;
}
