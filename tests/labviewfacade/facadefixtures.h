#pragma once
// The facade's fixtures, shared by its test files.

#include "driverfixture.h"

// Named apart from the driver's own suites: CTest names a test after its suite.
class FacadeDriverTest : public LvTest::DriverTest
{
};
class FacadeHeadlessDriverTest : public LvTest::HeadlessDriverTest
{
};
