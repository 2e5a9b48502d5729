// Process-wide variables the front end reads and sets: the protocol id that begins every
// datagram, and the log and assertion-dump hooks. Each is the engine's own guarded value; the
// accessors below stand under the names the front end calls.
%{
#include <atomic>
#include <string>

#include "network/datagram.h"
#include "sbframework/sblog.h"

namespace LumivoxCSharp
{
// The datagram layer keeps its id as a guarded string that is never null. The front end may
// still set null: the getter then hands null on, while datagrams keep the last id given.
static std::atomic<bool> protocolIdIsNull{false};
}
%}

// The hooks cross as plain addresses: the front end hands over a function pointer it made
// from a delegate.
%apply void *VOID_INT_PTR { void *LoggingFunc_get, void *function, void *DumpLog_get };

%inline %{
const char* lv_protocol_id_get()
{
    if (LumivoxCSharp::protocolIdIsNull)
        return nullptr;
    // Valid until this thread's next call: the string hook copies it at once.
    thread_local std::string id;
    id = Network::GetProtocolId();
    return id.c_str();
}

void lv_protocol_id_set(const char* id)
{
    LumivoxCSharp::protocolIdIsNull = id == nullptr;
    if (id)
        Network::SetProtocolId(id);
}

void* LoggingFunc_get()
{
    return reinterpret_cast<void*>(LoggingFunc.load());
}

void LoggingFunc_set(void* function)
{
    LoggingFunc = reinterpret_cast<LoggingFuncPtr>(function);
}

void* DumpLog_get()
{
    return reinterpret_cast<void*>(DumpLog.load());
}

void DumpLog_set(void* function)
{
    DumpLog = reinterpret_cast<DumpLogFuncPtr>(function);
}
%}
