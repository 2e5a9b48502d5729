#pragma once
// The host's transformation job, beside a --vr-script run (manual mode):
//   --tool-action FRAME NAME[:PARAM]  (repeatable) sends a GUI action to the right hand's tool
//                panel after engine frame FRAME, as a click on that panel does
//                ("enable_point_set:1" chooses surface point pairs, "confirm_point_set" fits
//                and applies them, "reset_transformation", "projectLock", ...);
// and, whenever a script runs with a project open, the placements the hand tools left: the
// main (and attached) project's position, uniform scale and the factor since the script began,
// and the surfaces' offset and scale when their matrix is no longer the identity.
//
// Thread safety: the engine thread (manual mode).

#include <string>
#include <vector>

#include <glm/vec3.hpp>

class Core;

struct ToolActionOptions
{
    struct Action
    {
        int frame = 0;
        std::string name;
        std::string argument;
    };
    std::vector<Action> actions;
};

// Reads "--tool-action FRAME NAME[:PARAM]" at argv[i]. Returns the arguments used (0 when
// argv[i] is not that option, -1 when a value is missing or the frame is not a number >= 0).
int ParseToolActionArgument(int argc, char** argv, int i, ToolActionOptions& options);
void PrintToolActionUsage();

class TransformJob
{
public:
    // Remembers the placements at the start (nothing without a core).
    void Start(const ToolActionOptions& options, Core* core);
    // Sends the actions of the frame just drawn (1 after the first).
    void AfterFrame();
    // Prints the placements and what changed since Start.
    void Report() const;

private:
    ToolActionOptions m_options;
    Core* m_core = nullptr;
    int m_frames = 0;
    float m_startScale[2] = {0.0f, 0.0f};
    glm::vec3 m_startPosition[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
};
