#pragma once
// The host's skeleton tracing, Sholl, onion series and point trace options:
//   --onion FILE.csv       imports onion point series into the project before the window opens
//                          it (replacing the stored series); a refused file: its message and
//                          exit status 1, the store unchanged
//   --traces FILE          the same for point traces, FILE.json or FILE.csv
//   --trace-points FILE    candidate points, one "x,y,z" line each in project coordinates
//   --trace-radius R       their linking distance (default 15)
//   --trace I,J[,K...]     traces from point I to J (to K ...) along shortest paths through
//                          the candidates (line numbers from 0), commits the path to the
//                          skeleton and prints "trace: N points, length L"
//   --sholl NODE STEP      writes the Sholl analysis of the skeleton around node NODE with
//                          shells STEP apart into Documents (CSV and a 1024 x 1024 PNG)
//   --frame N              shows frame N of a time series, with the onion trails
//   --onion-numbers        labels each onion series with its number
//   --export-onion OUT     writes the project's onion series as CSV
//   --export-traces OUT    writes the project's point traces (OUT.json or OUT.csv)
//
// Thread safety: runs on the engine's thread (manual mode).

#include <cstdint>
#include <string>
#include <vector>

class VoxelProject;

struct TracingJobOptions
{
    std::string onionImport;
    std::string tracesImport;
    std::string points;
    float radius = 15.0f;
    std::vector<int64_t> picks;
    bool sholl = false;
    int64_t shollNode = 0;
    float shollStep = 0.0f;
    int frame = -1;
    bool onionNumbers = false;
    std::string onionExport;
    std::string tracesExport;

    bool Imports() const { return !onionImport.empty() || !tracesImport.empty(); }
    bool NeedsWindow() const
    {
        return !points.empty() || !picks.empty() || sholl || frame >= 0 || onionNumbers || !onionExport.empty() ||
               !tracesExport.empty();
    }
    bool Requested() const { return Imports() || NeedsWindow(); }
};

// Reads one option at argv[i]. Returns the number of arguments used (0 when argv[i] is none
// of them), or -1 when a value is missing or malformed (reported).
int ParseTracingArgument(int argc, char** argv, int i, TracingJobOptions& options);
void PrintTracingUsage();

// Imports the --onion and --traces files into the project at path. Returns the process exit
// code: 0, or 1 when the project did not open or a file was refused.
int ImportTracingFiles(const TracingJobOptions& options, const std::string& project);
// After the project opened in the window: the frame, the trace and the Sholl analysis, running
// frames where they need them (added to frames). False when a step failed (reported).
bool RunTracingJob(const TracingJobOptions& options, VoxelProject& volume, int& frames);
// Writes the --export-onion and --export-traces files. False when one could not be written.
bool ExportTracingFiles(const TracingJobOptions& options, VoxelProject* volume);
