#pragma once
// The host's movement job: --tutorial starts the tutorial when the engine runs (its step text
// floats in front of the head), and after a run with --vr-script or --tutorial the host prints
// how far the view moved and turned (teleports, snap turns, flight, grab-to-move), where the
// display's grab handle is (in the scripts' tracking space, and whether a hand carried it) and where the
// tutorial stands.
//
// Thread safety: the engine thread (manual mode).

#include <glm/vec3.hpp>

class lvApplication;

struct MovementOptions
{
    bool tutorial = false;
};

// True when argument is "--tutorial" (and records it).
bool ParseMovementArgument(const char* argument, MovementOptions& options);
void PrintMovementUsage();

class MovementJob
{
public:
    // Remembers the view's placement; starts the tutorial when asked.
    void Start(const MovementOptions& options, lvApplication& app);
    // "view: moved by (x, y, z), turned by N degrees" and "tutorial: step I of N" or "ended".
    void Report(lvApplication& app) const;

private:
    bool m_tutorial = false;
    glm::vec3 m_startPosition{0.0f};
    float m_startAngle = 0.0f;
};
