#pragma once
// The state both hands' TransformationTool instances share (see transformationtool.h), kept in
// one process-wide record, and the small frame helpers of the tool's source files. Internal to
// the tool's folder.
//
// Thread safety: none; the engine thread only.

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "toolchain/components/transformationtool/transformationtool.h"

struct TransformationToolState
{
    glm::mat4 mainStart{1.0f};
    glm::mat4 mainStartInverse{1.0f};
    glm::mat4 attachedStart{1.0f};
    glm::mat4 attachedStartInverse{1.0f};
    glm::vec3 mainStartDirection{0.0f};
    glm::vec3 mainStartMidpoint{0.0f};
    glm::vec3 attachedStartDirection{0.0f};
    glm::vec3 attachedStartMidpoint{0.0f};
    bool mainGrabbed = false;
    bool attachedGrabbed = false;
    bool projectLock = false;
    // The scale of the last two-hand step that had a finite one (1 at each grab start).
    float lastScale = 1.0f;
    std::vector<TransformationTool::PointPair> pointPairs{TransformationTool::PointPair{}};
    bool awaitingSecondPoint = false;

    void SetMainStart(const glm::mat4& m);
    void SetAttachedStart(const glm::mat4& m);
};

TransformationToolState& SharedTransformationState();

// True when every entry is a finite number.
bool IsFiniteMatrix(const glm::mat4& m);
// A state word that reads pressed.
bool IsPressed(const SB::VR::IControllerPtr& controller, int button);
// The whole text as a decimal integer in the int range ("2", "-1"); false for anything else
// (empty, "1.5", "x").
bool ParseWholeNumber(const std::string& text, int32_t& value);
