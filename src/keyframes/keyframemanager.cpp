#include "keyframes/keyframemanager.h"

#include "configsettings/configmanager.h"
#include "projectfileio/dbaccessor.h"

KeyFrameManager::KeyFrameManager() = default;
KeyFrameManager::~KeyFrameManager() = default;

void KeyFrameManager::Update(float)
{
    ++m_updateCount;
}

void KeyFrameManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_unique<ProjectIO::DBAccessor>(accessor);
    m_showIndicators = !ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
}

void KeyFrameManager::ResetUserKeyFrames()
{
    m_time = 0;
    m_menusDirtyRight = false;
    m_menusDirtyLeft = false;
    m_playIntroSequence = false;
    m_playKeyFrameSequence = false;
    m_isCapturing = false;
}

void KeyFrameManager::SetAreMenusDirty(bool right, bool left)
{
    m_menusDirtyRight = right;
    m_menusDirtyLeft = left;
}

void KeyFrameManager::SaveStrideAndFoveation(BaseProject* project)
{
    m_savedProject = project;
}
