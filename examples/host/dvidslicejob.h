#pragma once
// The host's DVID options.
//
// --dvid-link SERVER UUID INSTANCE links the opened project (the synthetic one unless --open)
// to an 8-bit DVID instance: the three keys "dvid_server", "dvid_uuid" and "dvid_datatypename"
// go into the project's store (a later --open finds them) and its slice view reads them at
// once, so the DVID slice tool can lay slices of the instance (for example in
// examples/vr/dvid-slice.txt). After a --vr-script run the slice shown is reported.
//
// The DVID slice job (--dvid-slice SERVER UUID INSTANCE): fetches a 512 x 512 oblique
// plane of an 8-bit DVID instance through the slice fetcher, configured as the project's DVID
// slice view configures it, and writes it as "dvid-slice.png" in the working folder. The plane
// passes through the middle of the instance's extent when its metadata names one ("MinPoint"
// and "MaxPoint"), else through the origin.
//
// Thread safety: runs on the calling thread.

#include <string>

class VoxelProject;
class lvApplication;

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

// Reads "--dvid-link SERVER UUID INSTANCE" at argv[i], as ParseDvidSliceArgument does.
int ParseDvidLinkArgument(int argc, char** argv, int i, DvidSliceOptions& options);
void PrintDvidUsage();
// Stores the source in the opened volume's project and lets its slice view use it; false
// (reported) when the store refused the keys.
bool LinkDvidSource(const DvidSliceOptions& options, VoxelProject& volume);
// The main project's DVID slice: centre, normal, size, visible and locked flags.
void ReportDvidSlice(lvApplication& app);
