#include "vrwidgets/vrselector.h"

#include "sbframework/sbvr/nullvr.h"
#include "toolchain/toolchain.h"

VRSelector::VRSelector(Core* core, int flag) : m_core(core), m_device(std::make_shared<NullVR>())
{
    // The window's size arrives with the first frame's Resize.
    m_device->Init(0, 0);
}

VRSelector::~VRSelector() = default;

void VRSelector::Init(SB::EventManager* eventManager, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain)
{
    m_eventManager = eventManager;
    m_menus = menus;
    m_toolchain = std::move(toolchain);
}

bool VRSelector::ShouldUseVirtualDisplay() const
{
    return m_displayState == DISPLAY_VIRTUAL || m_displayState == DISPLAY_VIRTUAL_FULLSCREEN;
}
