/*
 * Holds the colour list at ten entries: a new list, read from the database or passed in, is laid
 * over a fresh copy of the defaults, and recycling only reorders it.
 */
#include "projects/cutplanemanager.h"

#include "projectfileio/dbaccessor.h"
#include "sbframework/sblog.h"

void CutPlaneManager::SetFlags(uint16_t flags)
{
    // Any non-zero byte counts as true: 0x0100 clears the first flag and sets the second.
    m_flags[0] = (flags & 0xFF) != 0;
    m_flags[1] = (flags >> 8) != 0;
}

std::vector<glm::vec4> CutPlaneManager::DefaultColors()
{
    return {{255, 51, 51, 255},  {0, 102, 0, 255},   {255, 153, 51, 255}, {255, 0, 255, 255},   {255, 255, 51, 255},
            {0, 255, 0, 255},    {0, 0, 255, 255},   {255, 153, 204, 255}, {0, 255, 255, 255}, {127, 0, 255, 255}};
}

glm::vec4 CutPlaneManager::GetColor(int i) const
{
    if (i < 0 || i >= static_cast<int>(m_colors.size()))
        return glm::vec4(0.0f);
    return m_colors[static_cast<size_t>(i)];
}

void CutPlaneManager::RecycleColor(int i)
{
    if (i < 0 || i >= COLOR_COUNT || i >= static_cast<int>(m_colors.size()))
        return;
    const glm::vec4 colour = m_colors[static_cast<size_t>(i)];
    // Erasing and then appending keeps the size, and later entries move down one, so index i now
    // names the next colour.
    m_colors.erase(m_colors.begin() + i);
    m_colors.push_back(colour);
}

void CutPlaneManager::SetColors(const std::vector<glm::vec4>& colors)
{
    if (colors.empty())
        return;
    if (colors.size() > COLOR_COUNT)
        Print(LOG_WARNING, "Cut-plane colour list of %zu entries: the entries past the tenth are dropped",
              colors.size());
    std::vector<glm::vec4> result = DefaultColors();
    for (size_t i = 0; i < colors.size() && i < COLOR_COUNT; ++i)
        result[i] = colors[i];
    m_colors = std::move(result);
}

void CutPlaneManager::LoadColorList(const ProjectIO::DBAccessor& accessor)
{
    std::vector<glm::vec4> stored;
    // If nothing is read, the list stays empty and SetColors keeps the current colours.
    accessor.GetValue(accessor.ScopedKey(COLOR_LIST_KEY), stored);
    SetColors(stored);
}
