/*
 * Forwards the host's calls to the process-wide execution driver and converts between the host's
 * voxel indices and the project coordinates in which the crosshair and the region of interest are
 * set. Calls that touch a volume look it up anew through FacadeCore and FacadeVolume, so no
 * pointer to a project is kept from one call to the next. The only state held here is the driver
 * and the flag that pairs LabViewFacade_Init with LabViewFacade_Terminate.
 */
#include "labviewfacade/labviewfacade.h"

#include <cmath>

#include <glm/vec3.hpp>

#include "core/core.h"
#include "core/crosshair.h"
#include "datalibraries/cardmanager.h"
#include "executiondriver/executiondriver.h"
#include "foundation/roimanager/roimanager.h"
#include "lvapplication/lvapplication.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{

bool initialised = false;

Core* FacadeCore()
{
    return GetLabViewExecutionDriver().GetApp()->GetCorePointer();
}

// The main project's volume project, or null.
VoxelProject* FacadeVolume()
{
    Core* core = FacadeCore();
    return core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

// Voxels of the finest level and project coordinates (the volume's centred local frame in
// its length unit): s the voxel size, n the stack size in voxels.
struct VoxelFrame
{
    glm::vec3 s{1.0f};
    glm::vec3 n{0.0f};

    explicit VoxelFrame(VoxelProject& volume)
    {
        s = volume.GetProjectFile().GetVoxelSize();
        // A size that is zero, negative or not a number fails this test and becomes 1 on that
        // axis, which keeps the divisions by s finite.
        for (int i = 0; i < 3; ++i)
            if (!(s[i] > 0.0f))
                s[i] = 1.0f;
        n = volume.GetStackSize() / s;
    }
    // Voxel n / 2 is the origin. With n = 100 and s = 0.5 on an axis, voxel 0 maps to -25, voxel
    // 50 to 0 and voxel 80 to 15; ToVoxel is the inverse.
    glm::vec3 ToProject(const glm::vec3& v) const { return (v - n / 2.0f) * s; }
    glm::vec3 ToVoxel(const glm::vec3& p) const { return p / s + n / 2.0f; }
};

// A position at voxel 12.7 gives 12 and one at -0.4 gives 0. Since 0 is also the answer without a
// crosshair, it does not prove that one exists.
int CrosshairVoxel(int axis)
{
    VoxelProject* volume = FacadeVolume();
    if (volume == nullptr || volume->GetCrosshair() == nullptr)
        return 0;
    return static_cast<int>(std::trunc(VoxelFrame(*volume).ToVoxel(volume->GetCrosshair()->GetPosition())[axis]));
}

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
    // Set last, so that an exception from Initialize leaves the flag false and a later call tries
    // again.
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

void LabViewFacade_OpenProject(const char* path)
{
    Core* core = FacadeCore();
    if (core == nullptr || path == nullptr)
        return;
    // The mark has to be in place before the open request, which is then handled as a shared
    // card's.
    if (CardManager* cards = core->GetCardManager())
        cards->SetIsRestoringSharedCard(true);
    GetLabViewExecutionDriver().GetApp()->OpenProjectByPath(path, std::string(), false);
}

void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible)
{
    VoxelProject* volume = FacadeVolume();
    if (volume == nullptr || volume->GetCrosshair() == nullptr)
        return;
    volume->GetCrosshair()->SetVisible(visible);
    volume->GetCrosshair()->SetPosition(VoxelFrame(*volume).ToProject(glm::vec3(x, y, z)));
}

int LabViewFacade_GetCrosshairPositionX()
{
    return CrosshairVoxel(0);
}

int LabViewFacade_GetCrosshairPositionY()
{
    return CrosshairVoxel(1);
}

int LabViewFacade_GetCrosshairPositionZ()
{
    return CrosshairVoxel(2);
}

void LabViewFacade_SetROI(int x1, int y1, int z1, int x2, int y2, int z2)
{
    VoxelProject* volume = FacadeVolume();
    if (volume == nullptr || volume->GetROIManager() == nullptr)
        return;
    // One frame converts both corners, so they share the same voxel size and origin. The corners
    // are passed on in the order given, without sorting.
    const VoxelFrame frame(*volume);
    volume->GetROIManager()->SetRoiBB(frame.ToProject(glm::vec3(x1, y1, z1)), frame.ToProject(glm::vec3(x2, y2, z2)),
                                      true);
}
