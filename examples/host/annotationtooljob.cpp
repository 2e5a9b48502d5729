/*
 * Looks up the current project through the application's core and prints one summary after another
 * from its managers, changing nothing. Counting points, decorations and labels come from the
 * project, strokes from the core's drawing manager. A missing manager just leaves its line out,
 * and without a core or project nothing is printed.
 */
#include "annotationtooljob.h"

#include <memory>

#include "console.h"
#include "core/core.h"
#include "countjob.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "lvapplication/lvapplication.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/toolchain.h"

void ReportAnnotationTools(lvApplication& app)
{
    Core* core = app.GetCorePointer();
    VoxelProject* project = core != nullptr ? core->GetCurrentProject() : nullptr;
    if (project == nullptr)
        return;
    const std::shared_ptr<Toolchain> toolchain = app.GetToolchain();
    // Either hand will do. With the tool held, a project of zero points is still reported, which
    // tells an empty count from a tool that was never picked up.
    const bool counting = toolchain != nullptr && (toolchain->GetRightHandToolName() == "CountingTool" ||
                                                   toolchain->GetLeftHandToolName() == "CountingTool");
    if (const CountingPointManager* points = project->GetCountingPointManager();
        points != nullptr && (counting || points->GetTotalCount() > 0))
        PrintCountingPoints(*project);
    if (const DecoratorToolManager* decorations = project->GetDecoratorToolManager())
    {
        const size_t arrows = decorations->GetArrowContainer().size();
        const size_t boxes = decorations->GetBoxContainer().size();
        if (arrows + boxes > 0)
            HostLine("decorations: %zu arrow(s), %zu box(es)", arrows, boxes);
    }
    if (const LabelManager* labels = project->GetLabelManager(); labels != nullptr && !labels->GetInstances().empty())
    {
        std::string texts;
        // The separator goes before each text but the first: two labels give "Cell, Axon".
        for (const LabelManager::LabelInstance& instance : labels->GetInstances())
            texts += (texts.empty() ? "" : ", ") + instance.text;
        HostLine("labels placed: %zu (%s)", labels->GetInstances().size(), texts.c_str());
    }
    if (DrawingManager* drawings = core->GetDrawingManager(); drawings != nullptr && !drawings->GetUserStrokes().empty())
    {
        // The points are summed over the strokes: strokes of 17 and 5 nodes print as 2 strokes, 22
        // points.
        size_t points = 0;
        for (const DrawingManager::Stroke& stroke : drawings->GetUserStrokes())
            points += stroke.size();
        HostLine("strokes drawn: %zu (%zu point(s))", drawings->GetUserStrokes().size(), points);
    }
}
