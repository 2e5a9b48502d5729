#pragma once
// The host's DVID slice job (--dvid-slice SERVER UUID INSTANCE): fetches a 512 x 512 oblique
// plane of an 8-bit DVID instance through the slice fetcher, configured as the project's DVID
// slice view configures it, and writes it as "dvid-slice.png" in the working folder. The plane
// passes through the middle of the instance's extent when its metadata names one ("MinPoint"
// and "MaxPoint"), else through the origin.
//
// Thread safety: runs on the calling thread.

#include <string>

struct DvidSliceOptions
{
    bool requested = false;
    std::string server;
    std::string uuid;
    std::string instance;
};

// Reads "--dvid-slice SERVER UUID INSTANCE" at argv[i]. Returns the number of arguments used
// (0 when argv[i] is not that option), or -1 when its values are missing (reported).
int ParseDvidSliceArgument(int argc, char** argv, int i, DvidSliceOptions& options);

// Runs the job; returns the process exit code (0 when the plane was fetched and written).
int RunDvidSliceJob(const DvidSliceOptions& options);
