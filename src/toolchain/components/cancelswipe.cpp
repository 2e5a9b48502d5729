/*
 * Finds the tool's swipe component and cancels its current swipe; a null tool is ignored.
 */
#include "toolchain/components/cancelswipe.h"

#include "toolchain/swipecontrolcomponent.h"
#include "toolchain/toolchaintool.h"

void CancelToolSwipe(ToolchainTool* tool)
{
    if (tool == nullptr)
        return;
    if (SwipeControlComponent* swipe = tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}
