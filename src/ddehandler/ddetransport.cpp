#include "ddehandler/ddetransport.h"

namespace DDETransport
{

InitResult Init(const char* /*service*/, const char* /*topic*/)
{
    return INIT_OK;
}

void Free() {}

} // namespace DDETransport
