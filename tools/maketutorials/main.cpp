// lumivox-maketutorials FOLDER: writes the twelve tutorial presentations of the help menu into
// FOLDER/training/, each a short synthetic presentation of two slides (an introduction and the
// tool at work) whose recordings step the shared timepoint, through PresentationFile::Write.
//
// Exit status 0 when every file was written, 1 otherwise (with a message).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "narration/narrationfile.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

constexpr uint32_t TIMEPOINT_ITEM = 244;

struct Tutorial
{
    const char* file;
    const char* title;
    const char* description;
};

const Tutorial kTutorials[] = {
    {"OculusControlTutorial.lvp", "Intro to Controls", "The controllers' buttons, the tool bar and the menus."},
    {"Transformation.lvp", "Transformation Tool", "Grabbing, turning and scaling the volume."},
    {"CutplaneTool.lvp", "Cutting Plane Tool", "Cutting into the volume and locking the cut."},
    {"VisualizationSetting.lvp", "Visualization Settings", "Render options, palettes and the channel sliders."},
    {"ResumePlayback.lvp", "Watching Narrations", "Playing, pausing and resuming a narration."},
    {"MeasureTool.lvp", "Measuring Tool", "Lengths and angles in the volume."},
    {"DecorateDataTool.lvp", "Decorate Data Tool", "Arrows and boxes that point things out."},
    {"StudioTool.lvp", "Studio Tool", "The studio camera and its screen."},
    {"CameraTool.lvp", "Camera Tool", "Taking pictures of the scene."},
    {"LabelTool.lvp", "Label Tool", "Placing text labels."},
    {"NarrationTool.lvp", "Narration Tool", "Recording a narration of the scene."},
    {"RayCasterTool.lvp", "Raycaster Tool", "Reading values along a ray."},
};

// One record of a recorded stream: time, item size, item type, payload (the timepoint).
void WriteTimepoint(SB::FileHandle& stream, double time, int32_t frame)
{
    stream.Write(&time, sizeof(time));
    const uint32_t size = 8;
    stream.Write(&size, sizeof(size));
    stream.Write(&TIMEPOINT_ITEM, sizeof(TIMEPOINT_ITEM));
    stream.Write(&frame, sizeof(frame));
}

PresentationFile::Narration Slide(const std::string& name, int32_t seconds, int32_t firstFrame)
{
    PresentationFile::Narration slide;
    slide.narrationName = name;
    slide.narrationDurationSeconds = seconds;
    WriteTimepoint(slide.narrationRecording, 0.0, firstFrame);
    WriteTimepoint(slide.narrationRecording, double(seconds), firstFrame + 1);
    return slide;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: lumivox-maketutorials FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "training";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    int frame = 0;
    for (const Tutorial& tutorial : kTutorials)
    {
        PresentationFile record;
        record.header.formatVersion = 2;
        record.header.minBuildNumber = 0;
        record.header.title = tutorial.title;
        record.header.author = "Lumivox";
        // A fixed date: the archive stays the same from build to build.
        record.header.creationDateString = "2026-01-01T00:00:00Z";
        record.header.description = tutorial.description;
        record.tags = {"tutorial"};
        record.narrations.push_back(Slide(std::string(tutorial.title) + " 1", 2, frame));
        record.narrations.push_back(Slide(std::string(tutorial.title) + " 2", 2, frame + 2));
        frame += 4;
        const std::filesystem::path path = folder / tutorial.file;
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        if (!file.Valid())
        {
            std::fprintf(stderr, "lumivox-maketutorials: cannot write %s\n", path.c_str());
            return 1;
        }
        record.Write(file);
        file.Flush();
    }
    return 0;
}
