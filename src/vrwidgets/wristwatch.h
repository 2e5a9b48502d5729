#pragma once
// Wristwatch is the watch on the user's wrist in VR. So far it is the least its neighbours
// need: the headset type it is drawn for (0 HTC, 1 Oculus, 2 Windows Mixed Reality, 3 other
// or none), set by the start screen after a headset change.
//
// Thread safety: none; engine thread.

class Wristwatch
{
public:
    void SetHeadsetType(int type) { m_headsetType = type; }
    int GetHeadsetType() const { return m_headsetType; }

private:
    int m_headsetType = 3;
};
