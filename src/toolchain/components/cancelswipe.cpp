#include "toolchain/components/cancelswipe.h"

#include "toolchain/toolchaintool.h"

void CancelToolSwipe(ToolchainTool* tool)
{
    // The tools have no swipe component yet: there is no swipe to cancel.
    (void)tool;
}
