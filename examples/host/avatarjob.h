#pragma once
// The host's avatar job (--avatar-url URL): downloads the local user's own figure from an
// http(s) address as a front end does (the address and a version go to the configuration and
// travel to a shared room), waits until it has loaded and prints
// "avatar: URL, version N, loaded|not loaded".
//
// Thread safety: RunAvatarJob runs on the engine thread (manual mode).

#include <string>

class Core;

// Reads "--avatar-url URL" at argv[i]. Returns the arguments used (0 when argv[i] is not the
// option), or -1 when the value is missing (reported).
int ParseAvatarArgument(int argc, char** argv, int i, std::string& url);
void PrintAvatarUsage();

// False, said on the console, when the download failed or the figure did not load.
bool RunAvatarJob(const std::string& url, Core& core);
