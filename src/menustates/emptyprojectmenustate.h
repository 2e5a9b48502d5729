#pragma once
// EmptyProjectMenuState is pushed when a project is opened, as the third state (start, main
// menu, this): its Build installs a new, initialised main VoxelProject (Core::SetProject,
// which deletes the previous main and attached projects) that the project file is then
// opened into, resets the key-frame camera, binds comma and period (previous and next frame)
// and the keypad rotation keys (4/6 about x, 2/8 about y, 1/7 about z: one radian per second
// while held), and switches the voice commands to the volume viewer. At any other depth
// Build does nothing. Closing it opens the volume action menu (in exhibit mode it pops
// itself; in "demoMode" it does nothing). Deleting it closes the projects.
//
// The keys are the state's own bindings: disabled while another state is over it, deleted
// when it leaves the stack. No panel; menu id 0; it has the (empty) scene drawing that stops
// the machine's NonGUIDraw walk.
//
// Thread safety: none; the engine thread only.

#include <cstdint>

#include "menustates/menustate.h"

class EmptyProjectMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    // Closes the Core's projects.
    ~EmptyProjectMenuState() override;
    void Build() override;
    void Exit() override;
    // Turns the main project while rotation keys are held.
    void Update(float deltaSeconds) override;
    void Close() override;
    bool HasNonGUIDraw() const override { return true; }
    const char* GetName() const override { return "EmptyProjectMenuState"; }

    // Bit 1 while the negative key of the axis is held, bit 2 while the positive one is.
    int32_t GetRotationFlags(int axis) const { return m_rotate[axis]; }

private:
    int32_t m_rotate[3] = {0, 0, 0};
    bool m_built = false;
};
