#pragma once
// The source-location line that follows the warnings and errors of the HTTP layer, as the
// assertion facility writes it.

#include "sbframework/sblog.h"

#define LV_ONLINE_LOG_LOCATION() PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__)
