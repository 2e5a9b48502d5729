#include "statesync/worldstate.h"

#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialise.h"

namespace StateSync
{

bool WorldState::GetUserGeometry(std::vector<std::string>& texts) const
{
    texts.clear();
    if (m_userGeometry.empty())
        return false;
    SB::FileHandle file(new MemoryFileNoCopy(static_cast<const void*>(m_userGeometry.data()), m_userGeometry.size()),
                        "userGeometry");
    SB::Deserialise(file, texts);
    return true;
}

void WorldState::SetUserGeometry(const std::vector<std::string>& texts)
{
    SB::FileHandle file(new MemoryFileAppenable(), "userGeometry");
    SB::Serialise(file, texts);
    m_userGeometry.assign(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

void WorldState::SetUserGeometry(int slot, const std::string& text)
{
    if (slot < 0 || slot >= USER_SLOT_COUNT)
        return;
    std::vector<std::string> texts;
    GetUserGeometry(texts);
    if (texts.size() < size_t(USER_SLOT_COUNT))
        texts.resize(size_t(USER_SLOT_COUNT));
    texts[size_t(slot)] = text;
    SetUserGeometry(texts);
}

} // namespace StateSync
