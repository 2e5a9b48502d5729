#include "vrwidgets/roommanager.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/voxels/raster.h"
#include "projects/itransformation.h"

void RoomManager::PushTextline(const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (length > 0)
    {
        line.resize(size_t(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(size_t(length));
    }
    va_end(args);
    m_pending.push_back(std::move(line));
}

void RoomManager::Update(float elapsedSeconds)
{
    (void)elapsedSeconds;
    m_board.swap(m_pending);
    m_pending.clear();
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    if (transformation == nullptr || !m_selectedChair)
        return;
    // One unit along the chair's facing direction (minus its first axis), turned to face it.
    const glm::mat4& chair = *m_selectedChair;
    const glm::vec3 facing = -glm::vec3(chair[0]);
    const glm::vec3 seat = glm::vec3(chair[3]);
    const glm::vec3 step = glm::length(facing) > 0.0f ? glm::normalize(facing) : glm::vec3(0.0f);
    transformation->SetPosition(seat + step);
    glm::mat4 rotation = chair;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    transformation->SetRotation(glm::rotate(rotation, glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
    ++m_frontOfChairMoves;
}

void RoomManager::OpenProgressBar(const std::string& caption)
{
    m_progressCaption = caption;
    m_progressPercent = 0.0f;
    m_hasProgressBar = true;
}

void RoomManager::UpdateProgressBar(float fraction)
{
    if (!std::isfinite(fraction) || fraction >= 1.0f)
        return;
    m_progressPercent = fraction * 100.0f;
}

void RoomManager::DisplayRaster(const Raster& raster, bool flag)
{
    m_displayRaster = std::make_shared<const Raster>(raster);
    m_displayFlag = flag;
    m_displayState = 1;
}
