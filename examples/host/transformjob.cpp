/*
 * Sends GUI actions at chosen frames of a scripted run and prints where the projects ended up. The
 * parser appends to a list of actions, which the job copies at its start together with the
 * position and scale of up to two projects. The per-frame call advances a counter and sends the
 * actions due at that count to the right hand's channel; the report reads the transformations
 * again and compares them with the copies. Start therefore has to come before the frames and the
 * report.
 */
#include "transformjob.h"

#include <cstdlib>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "actiontext.h"
#include "console.h"
#include "core/core.h"
#include "foundation/meshset/meshset.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/toolmenuhandler.h"

namespace
{

// Index 0 is the main project, any other index the attached one. The result can be null, so
// callers test it.
BaseProject* ProjectAt(Core* core, int index)
{
    if (core == nullptr)
        return nullptr;
    return index == 0 ? core->GetProject() : static_cast<BaseProject*>(core->GetAttachedProject());
}

} // namespace

int ParseToolActionArgument(int argc, char** argv, int i, ToolActionOptions& options)
{
    if (std::strcmp(argv[i], "--tool-action") != 0)
        return 0;
    char* end = nullptr;
    const long frame = i + 2 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
    // The argument count must be tested first: with fewer than two values strtol never ran and end
    // is still null. "12x" stops at the x and is refused; the upper bound keeps the later cast to
    // int exact.
    if (i + 2 >= argc || *end != '\0' || frame < 0 || frame > 1000000 || argv[i + 2][0] == '\0')
    {
        std::fprintf(stderr, "lumivox-host: --tool-action takes a frame (0 or more) and an action NAME[:PARAM]\n");
        return -1;
    }
    ToolActionOptions::Action action;
    action.frame = int(frame);
    const SB::BasicEvents::GUIAction parsed = ParseActionText(argv[i + 2]);
    action.name = parsed.action;
    action.argument = parsed.argument;
    options.actions.push_back(action);
    return 3;
}

void PrintToolActionUsage()
{
    std::printf("  --tool-action FRAME NAME[:PARAM]\n"
                "              (repeatable, with --vr-script) after engine frame FRAME send a GUI action to the\n"
                "              right hand's tool panel, as a click on it does: \"enable_point_set:1\" places\n"
                "              surface point pairs, \"confirm_point_set\" fits and applies them,\n"
                "              \"reset_transformation\", \"clear_point_set\"; a script run with a project open ends\n"
                "              with the placements the hand tools left (position, scale, factor since the start)\n");
}

void TransformJob::Start(const ToolActionOptions& options, Core* core)
{
    m_options = options;
    m_core = core;
    for (int i = 0; i < 2; ++i)
        if (BaseProject* project = ProjectAt(core, i))
        {
            // A slot without a project keeps its start scale of 0, which Report takes as nothing
            // recorded.
            m_startScale[i] = project->GetTransformation()->GetScale();
            m_startPosition[i] = project->GetTransformation()->GetPosition();
        }
}

void TransformJob::AfterFrame()
{
    // Counted before the comparison, so an action for frame 10 goes out in the tenth call; actions
    // sharing a frame go out in command-line order.
    ++m_frames;
    if (m_core == nullptr)
        return;
    for (const ToolActionOptions::Action& action : m_options.actions)
    {
        if (action.frame != m_frames)
            continue;
        SB::BasicEvents::GUIAction event;
        event.action = action.name;
        event.argument = action.argument;
        m_core->GetEventManager()->Send(event, ToolMenuHandler::RIGHT_HAND_CHANNEL);
        HostLine("tool action %s%s%s at frame %d", action.name.c_str(), action.argument.empty() ? "" : " ",
                 action.argument.c_str(), m_frames);
    }
}

void TransformJob::Report() const
{
    static const char* const names[] = {"main project", "attached project"};
    for (int i = 0; i < 2; ++i)
    {
        BaseProject* project = ProjectAt(m_core, i);
        if (project == nullptr)
            continue;
        const ITransformation& t = *project->GetTransformation();
        const glm::vec3 p = t.GetPosition();
        const float scale = t.GetScale();
        const glm::vec3& p0 = m_startPosition[i];
        // A scale going from 0.5 to 2.0 prints x4.000. With a start scale of 0 the guard prints
        // x1.000 instead of dividing by it.
        HostLine("placement: %s at (%.3f, %.3f, %.3f), scale %.5f (x%.3f since the start, from (%.3f, %.3f, %.3f))",
                 names[i], p.x, p.y, p.z, scale, m_startScale[i] > 0.0f ? scale / m_startScale[i] : 1.0f, p0.x, p0.y,
                 p0.z);
        const VoxelProject* volume = BaseProject::ToVoxelProject(project);
        const std::shared_ptr<MeshSet> set = volume != nullptr ? volume->GetMeshSetPtr() : nullptr;
        if (set == nullptr || set->GetTransformation() == glm::mat4(1.0f))
            continue;
        // GLM indexes matrices by column: m[3] holds the translation, and the length of column 0
        // is the scale as long as it is uniform.
        const glm::mat4 m = set->GetTransformation();
        HostLine("placement: %s surfaces moved by (%.3f, %.3f, %.3f), scale %.4f", names[i], m[3][0], m[3][1], m[3][2],
                 glm::length(glm::vec3(m[0])));
    }
    if (m_core == nullptr || m_core->GetProject() == nullptr)
        return;
    size_t complete = 0;
    // A second point of exactly zero counts as not yet placed, so its pair is left out.
    for (const TransformationTool::PointPair& pair : TransformationTool::GetPointPairs())
        complete += pair.second != glm::vec3(0.0f) ? 1 : 0;
    HostLine("point pairs: %zu complete", complete);
}
