#pragma once
// CancelToolSwipe: a tool that takes the touchpad for itself (a wheel turned by the thumb)
// tells the tool's swipe component that the current touch is not a swipe. A tool without a
// swipe component is left alone.
//
// Thread safety: engine thread only.

class ToolchainTool;

void CancelToolSwipe(ToolchainTool* tool);
