#pragma once
// Wristwatch is the digital watch on the user's wrist controller in VR: four seven-segment
// digits show the local time as hours and minutes (24-hour, leading zero), and its transform
// anchors the flip menu. The Core builds and initialises the one instance; each frame the tool
// chain's wrist update places it (UpdateTransform) and reads GetTransform back for the flip
// menu, the application calls Update, and the scene pass draws it (NonGUIDraw) while the tool
// chain holds a left controller. The start screen sets the headset type after a switch.
//
// A digit is shown by putting that digit's image ("7_segment_<d>.pvr") into texture slot 0 of
// the digit node's material; a node is touched only when its digit changes, and the tens nodes
// start with the textures the model gives them. The time comes from SB::Platform's local clock.
//
// Thread safety: none; engine thread, with the OpenGL context current for Init and drawing.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;

namespace SB
{
class SceneNode;
class SceneRenderer;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class Wristwatch
{
public:
    static constexpr const char* MODEL_FILE = "models/Wristwatch/Wristwatch.bdae";

    // core is not owned; may be null (then nothing loads and nothing is drawn).
    explicit Wristwatch(Core* core = nullptr);
    ~Wristwatch();
    Wristwatch(const Wristwatch&) = delete;
    Wristwatch& operator=(const Wristwatch&) = delete;

    // Loads the ten digit textures and the model, and colours the body.
    // REQUIRES: a current context.
    void Init();
    // Shows the local time, changing only the digits that changed.
    void Update();
    void NonGUIDraw();

    // 0 HTC, 1 Oculus, 2 Windows Mixed Reality, 3 other (no offset; the value before a headset).
    void SetHeadsetType(int type) { m_headsetType = type; }
    int GetHeadsetType() const { return m_headsetType; }
    // The model's transform: the wrist pose with its position moved by the offset of the
    // headset and the wrist side ("isPrimaryWristHand") in the pose's own axes.
    void UpdateTransform(const glm::mat4& wristPose);
    glm::mat4 GetTransform() const;

    // The offset table. controllerModel matters for headset type 2 only.
    static glm::vec3 WristOffset(int headsetType, bool primaryWristHand, const std::string& controllerModel);

    SB::SceneNode* GetModel() const { return m_model.get(); }
    // The texture of digit d (null before Init).
    SB::TexturePtr GetDigitTexture(int digit) const;
    // The texture digit node index (0 tens of the hour .. 3 units of the minute) shows.
    SB::TexturePtr GetShownTexture(int index) const;

private:
    void ShowDigit(int index, int digit);

    Core* m_core;
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::SceneRenderer> m_sceneRenderer;
    int m_headsetType = 3;
    std::vector<SB::TexturePtr> m_digitTextures;
    int m_lastHour = 0;
    int m_lastMinute = 0;
};
