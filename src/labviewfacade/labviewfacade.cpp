#include "labviewfacade/labviewfacade.h"

#include "executiondriver/executiondriver.h"

namespace
{

bool initialised = false;

} // namespace

ExecutionDriver& GetLabViewExecutionDriver()
{
    // Never destroyed: the host ends the run with LabViewFacade_Terminate, and tearing the
    // engine down while other process-wide objects are already gone at exit is not safe.
    static ExecutionDriver* driver = new ExecutionDriver();
    return *driver;
}

void LabViewFacade_Init()
{
    if (initialised)
        return;
    ExecutionDriver& driver = GetLabViewExecutionDriver();
    driver.SetDecorated();
    driver.Initialize(true);
    initialised = true;
}

void LabViewFacade_Update()
{
    GetLabViewExecutionDriver().Update();
}

void LabViewFacade_Terminate()
{
    GetLabViewExecutionDriver().Terminate();
    initialised = false;
}

void LabViewFacade_ToForeground()
{
    GetLabViewExecutionDriver().BringForeground();
}

void LabViewFacade_ToBackground()
{
    GetLabViewExecutionDriver().BringBackground();
}

bool LabViewFacade_IsGoingToClose()
{
    return GetLabViewExecutionDriver().IsGoingToExit();
}
