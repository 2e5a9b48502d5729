#include "multiplayer/multiplayerclient.h"

#include "statesync/worldstate.h"

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    if (m_worldState == nullptr)
        return;
    m_worldState->SetUserGeometry(IsActiveState() ? m_userId : 0, text);
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& text)
{
    if (m_worldState != nullptr)
        m_worldState->SetShaderUniforms(text);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text)
{
    if (m_worldState != nullptr)
        m_worldState->SetAttachedShaderUniforms(text);
}

void MultiplayerClient::UpdateShaderVariant(int variant)
{
    if (m_worldState != nullptr)
        m_worldState->SetShaderVariant(variant);
}

void MultiplayerClient::UpdateAttachedShaderVariant(int variant)
{
    if (m_worldState != nullptr)
        m_worldState->SetAttachedShaderVariant(variant);
}
