// Configuration files ("config.xml" and the shipped defaults and constants), through the
// store's own XML loading; a loaded store is saved again, as the engine saves it.
#include "configsettings/variableconfigurations.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"

int FuzzConfigXml(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    VariableConfigurations store;
    store.LoadFromFile(SB::FileHandle(new MemoryFileNoCopy(data, size), "config.xml"));
    store.LoadVariableFromFile(SB::FileHandle(new MemoryFileNoCopy(data, size), "config.xml"), "maxLevel");
    SB::FileHandle saved(new MemoryFileAppenable(), "saved.xml");
    store.SaveToFile(saved);
    return 0;
}
