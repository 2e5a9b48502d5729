#pragma once
// Internal to the render-scheme sources: errors and warnings of this component are followed
// in the log by the location line "File:%s\nline:%d\n", naming the component's source.
//
// Thread safety: as Print.

#include <string>

namespace RenderSchemesLog
{

// Logs the text at the level (LOG_WARNING, LOG_ERROR), then the location line.
void LogWithLocation(int level, int line, const std::string& text);

} // namespace RenderSchemesLog
