#pragma once
// VoxelProject is the volume project: a BaseProject that shows an opened project's volume.
// So far it carries the selection flags that the Core's slot rules read and write (which
// volume receives the user's edits, whether the attached volume moves with the main one),
// and what the card restore drives: Init, opening the project file (the opened
// ProjectIO::Project is kept), its frames and channel count, and sharing its settings. The
// octree driver, the renderers and the render schemes are built with the projects
// subsystem; until then what they would do is only recorded (the share counts below).
//
// Thread safety: none; engine thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "projects/baseproject.h"

class Core;

namespace ProjectIO
{
class Project;
}

class VoxelProject : public BaseProject
{
public:
    explicit VoxelProject(bool attached = false);
    // core (may be null) gives the project its library, card manager and session.
    VoxelProject(Core* core, bool attached);
    ~VoxelProject() override;

    VoxelProject* AsVoxelProject() override { return this; }

    // This volume receives the user's edits.
    bool GetIsCurrent() const { return m_isCurrent; }
    void SetIsCurrent(bool current) { m_isCurrent = current; }
    // The attached volume moves with the main one.
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }

    // Ask for a new intensity histogram and colocalisation of the current settings. They are
    // computed by the analysis passes of the octree driver; until it exists nothing happens.
    void CreateHistogram() {}
    void CalculateColoc() {}

    // Prepares the project for a file. While the card manager holds a pending shared card,
    // the placement is reset (and so marked changed, to be shared).
    void Init();
    bool GetIsInitialised() const { return m_initialised; }

    // Opens the project file at path and keeps the opened project (also when it did not
    // open: GetProjectFile's status tells). attached and share are kept as given. With
    // share the placement is reset and the project settings are shared. The library entry
    // with that path gets the project's creation time and data type; opening a project whose
    // entry is not local tells the front end. Returns whether the project opened.
    bool OpenProjectFile(const std::string& path, bool attached, bool share);
    // The opened project, or null before OpenProjectFile.
    ProjectIO::Project* GetProjectFile() const { return m_projectFile.get(); }
    const std::string& GetProjectFilePath() const { return m_projectFilePath; }
    bool GetOpenedAsAttached() const { return m_openedAsAttached; }
    bool GetOpenedWithShare() const { return m_openedWithShare; }

    // The current frame (0 once a file is open), the frame count and the channel count of the
    // opened project (0 before).
    int GetCurrentFrameId() const { return m_currentFrame; }
    int GetFrameCount() const { return m_frameCount; }
    int GetChannelCount() const { return m_channelCount; }
    // Resets the playback rate.
    void ResetFrameHz() { m_frameHz = 1.0f; }
    float GetFrameHz() const { return m_frameHz; }
    // Loads frame 0.
    void LoadFirstFrame() { m_currentFrame = 0; }
    // Switches to the frame; ignored when it is out of range or current. share: the frame is
    // meant for the peers too.
    void LoadFrame(int frame, bool share);
    // Sends the project settings to the peers; counted until render schemes exist.
    void ShareProjectSettings() { ++m_settingsShares; }
    int GetSettingsShareCount() const { return m_settingsShares; }

    // The octree driver's analysis passes report here: the histogram of a mask for the mask
    // statistics (fractions per bin), the counted volumes and the list of values for meshing
    // by intensity. Mesh creation and the statistics panel are not built yet: nothing happens.
    void UpdateMaskMVD(uint16_t /*maskId*/, const std::vector<glm::vec4>& /*histogram*/) {}
    void CreateStackForMaskMVD() {}
    void CreateMeshByIntensity() {}

private:
    Core* m_core = nullptr;
    bool m_isCurrent = false;
    bool m_isBound = false;
    bool m_initialised = false;
    std::unique_ptr<ProjectIO::Project> m_projectFile;
    std::string m_projectFilePath;
    bool m_openedAsAttached = false;
    bool m_openedWithShare = false;
    int m_currentFrame = 0;
    int m_frameCount = 0;
    int m_channelCount = 0;
    float m_frameHz = 1.0f;
    int m_settingsShares = 0;
};
