// The ray caster in the scene: the per-frame update (analysis, saving, mirrored mode, launch
// cast), the results text and labels, drawing, the ray map and the CSV and picture export.

#include "foundation/roimanager/raycaster.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <glm/geometric.hpp>

#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/roomsizes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{

// Driver rounds one mirrored-mode frame may spend waiting for the ray pass; the rest of the
// wait continues in the next frames.
constexpr int MirrorPassRounds = 16;

// The text holds at most 63 characters; snprintf cuts a longer one and still terminates it. Both
// floats and doubles arrive here as double, which is what %f expects.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// The CSV is Latin-1: the micro sign of "μm" (UTF-8, Greek mu or micro sign) becomes 0xB5.
std::string Latin1Unit(const std::string& unit)
{
    // Only these two exact spellings are converted. Any other unit goes into the file byte for
    // byte, so a new non-ASCII unit needs its own case here.
    if (unit == "\xCE\xBCm" || unit == "\xC2\xB5m")
        return "\xB5m";
    return unit;
}

// Density is in g/cc. Basis weight is density times thickness in the volume's unit; with
// micrometres the product is already in g/m², since 1 g/cc over 1 μm is 1 g/m².
struct Derived
{
    float density = 0.0f;
    double basisWeight = 0.0;
};

// Shares the sample's weight out by gray level, then divides by the core's volume. With 2 g, an
// estimate of 1,000,000 and a core gray sum of 250,000, the core weighs 0.5 g; in 0.625 cm³ that
// is 0.8 g/cc, and a thickness of 100 μm gives 80 g/m².
Derived Derive(float thickness, double coreGraySum, double coreVoxelCount, glm::vec3 voxelSize,
               const std::string& unit, float sampleWeight, uint64_t grayEstimate)
{
    // Without a gray level estimate (a project with no sample weight has none) there is no
    // mass to share out, and no density without a core: 0, never 0 / 0 shown as "nan".
    const float mass = grayEstimate > 0 ? float(double(sampleWeight) / double(grayEstimate) * coreGraySum) : 0.0f;
    const double core = RayCaster::VoxelVolumeCm3(voxelSize, unit) * coreVoxelCount;
    Derived d;
    // The comparison also fails for a volume that is not a number, so such a volume gives density
    // 0 and, through it, basis weight 0.
    d.density = core > 0.0 ? float(double(mass) / core) : 0.0f;
    d.basisWeight = double(d.density) * double(thickness);
    return d;
}

// What the derived quantities take from the project: voxel size, sample weight (grams) and
// the total gray level estimate of channel 0.
struct Sample
{
    glm::vec3 voxelSize = glm::vec3(1.0f);
    float weight = 0.0f;
    uint64_t estimate = 0;
};

// Without a project the defaults stay. The estimate of 0 then makes mass, density and basis weight
// come out as 0.
Sample ReadSample(ProjectIO::Project* project)
{
    Sample sample;
    if (project != nullptr)
    {
        sample.voxelSize = project->GetVoxelSize();
        sample.weight = project->GetSampleWeight();
        sample.estimate = project->GetTotalGrayLevelEstimate(0);
    }
    return sample;
}

} // namespace

// Derives density and basis weight anew from the measurement members on each call, so it must run
// before ResetResults clears the measurement.
std::string RayCaster::GetResultsText() const
{
    const Sample sample = ReadSample(m_volume.project.get());
    const Derived d = Derive(m_averageThickness, m_coreGraySum, m_coreVoxelCount, sample.voxelSize, m_volume.unit,
                             sample.weight, sample.estimate);
    return FormatResults(m_averageThickness, m_volume.unit, d.basisWeight, m_porosity, d.density);
}

std::string RayCaster::FormatResults(float thickness, const std::string& unit, double basisWeight, float porosity,
                                     float density)
{
    // The bytes C2 B2 are the UTF-8 superscript two. FormatCSV writes the same sign as the single
    // Latin-1 byte B2, so the two texts cannot share their unit strings.
    return "Average Thickness: " + Format("%f", thickness) + " " + unit + "\n" + "Basis Weight: " +
           Format("%f", basisWeight) + " " + (unit.empty() ? "g/unknown unit\xC2\xB2" : "g/m\xC2\xB2") + "\n" +
           "Average Porosity: " + Format("%f", porosity) + "\n" + "Volumetric Density: " + Format("%f", density) +
           " g/cc";
}

// Renders the text into a texture and ties it to the box it belongs to. The position is worked out
// from that box only when DrawSiteLabels runs.
RayCaster::SiteLabel RayCaster::MakeLabel(const std::string& text, const char* style, const glm::mat4& box)
{
    SiteLabel label;
    label.box = box;
    LabelTextureFactory* factory = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    // Without a factory the label keeps its box but has size 0 and no texture. The callers still
    // append it, so the lists keep one entry per saved result.
    if (factory == nullptr)
        return label;
    TextEngine& engine = TextEngine::GetInstance();
    const int32_t styleId = engine.GetFontStyle(style);
    // The size is measured first because the factory is given it along with the text; both calls
    // must use the same style.
    label.size = engine.MeasureText(text, glm::ivec4(255), styleId);
    label.texture = factory->GetLabel(text, glm::vec4(255.0f), glm::vec4(0.0f), styleId, label.size, false);
    return label;
}

// Appends one results label and one number label per call, so the two lists grow in step. The text
// comes from the current measurement, not from a stored site.
void RayCaster::ComputeResults(const glm::mat4& box)
{
    const std::string text = GetResultsText();
    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec2 dpi = engine.GetDPI();
    // A fixed 96 dpi keeps the labels' pixel sizes independent of the current setting, which
    // matters because DrawSiteLabels turns pixels into room size. The text engine is shared, so
    // the old value is put back below.
    engine.SetDPI(96, 96);
    m_resultLabels.push_back(MakeLabel(text, "Small", box));
    // The number is the count of labels so far plus one, so the first label reads "1". It does not
    // come from m_nextSite.
    m_siteNumberLabels.push_back(MakeLabel(std::to_string(m_siteNumberLabels.size() + 1), "Medium", box));
    engine.SetDPI(dpi.x, dpi.y);
}

// Draws the twelve edges as two closed loops, at z = -1 and z = 1, and four lines joining them.
// The box matrix must already map into the frame the given renderer draws in.
void RayCaster::DrawBoxWireframe(GeometryRenderer& renderer, UserGeometrySync* sink, const glm::mat4& box,
                                 float width)
{
    // A null sink is replaced by a local one that is dropped on return, so the code below needs no
    // branch.
    UserGeometrySync local;
    UserGeometrySync& out = sink != nullptr ? *sink : local;
    auto corner = [&](int x, int y, int z) {
        const glm::vec3 p(box * glm::vec4(float(x), float(y), float(z), 1.0f));
        // The colour tells the corner's place: red, green and blue are on where x, y and z are
        // positive. Corner (1, -1, 1) is therefore magenta, and colours blend along an edge's
        // direction in the box.
        renderer.AddVertex(p, width, x > 0 ? 255 : 0, y > 0 ? 255 : 0, z > 0 ? 255 : 0, 255);
    };
    // The fifth entry repeats the first to close the loop.
    static const int loop[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (int z : {-1, 1})
    {
        for (const auto& xy : loop)
            corner(xy[0], xy[1], z);
        out.EndLines();
        renderer.EndLines();
    }
    // Stops at four, because the repeated fifth corner would draw the first connecting edge twice.
    for (int e = 0; e < 4; ++e)
    {
        corner(loop[e][0], loop[e][1], -1);
        corner(loop[e][0], loop[e][1], 1);
        out.EndLines();
        renderer.EndLines();
    }
}

// Draws the box being measured with markers for its top and for the two distance thresholds. It
// does nothing without a project or a renderer.
void RayCaster::DrawSampleBox(const glm::mat4& box, UserGeometrySync* sink)
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    GeometryRenderer* renderer = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    if (project == nullptr || renderer == nullptr)
        return;
    UserGeometrySync local;
    UserGeometrySync& out = sink != nullptr ? *sink : local;
    // The box is in the project frame, and this renderer is the core's, so the placement's
    // transform is applied here. DrawRays and the saved sites go to the project's front renderer
    // without it.
    const glm::mat4 c = project->GetTransformation()->GetTransform() * box;
    DrawBoxWireframe(*renderer, &out, c, 0.003f);
    const glm::vec3 c0(c[0]), c1(c[1]), c2(c[2]), c3(c[3]);
    // A flat box has no y direction. The zero vector avoids normalizing a zero length, which would
    // give coordinates that are not numbers.
    const glm::vec3 along = glm::length(c1) > 0.0f ? glm::normalize(c1) : glm::vec3(0.0f);
    for (float a : {-1.0f, 1.0f})
        for (float b : {-1.0f, 1.0f})
        {
            // The four corners of the top face, y = +1, where the rays enter. Each cylinder is
            // thin at the corner and ten times as wide 0.05 further out, so it looks like a needle
            // pointing along the rays.
            const glm::vec3 tip = c3 + a * c0 + c1 + b * c2;
            renderer->AddVertex(tip, 0.0006f, 127, 127, 127, 127);
            renderer->AddVertex(tip + 0.05f * along, 0.006f, 127, 127, 127, 127);
            out.EndCylinders();
            renderer->EndCylinders();
        }
    // A threshold is a fraction of the depth from the top, while box y runs from +1 down to -1: 0
    // gives y = 1, 0.25 gives 0.5 and 1 gives -1. Each threshold gets four spheres, one on each
    // upright edge.
    for (float y : {1.0f - 2.0f * m_thresholds.x, 1.0f - 2.0f * m_thresholds.y})
        for (float z : {-1.0f, 1.0f})
            for (float x : {-1.0f, 1.0f})
                renderer->AddVertex(glm::vec3(c * glm::vec4(x, y, z, 1.0f)), 0.006f, 127, 127, 127, 127);
    out.EndSpheres();
    renderer->EndSWCSpheres();
}

// Draws a line through the sheet for each measured ray, from its upper surface along the mean
// normal, coloured by the ray's value in the same ramp as the map.
void RayCaster::DrawRays()
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    GeometryRenderer* renderer = project != nullptr ? project->GetGrFront() : nullptr;
    if (renderer == nullptr)
        return;
    // The surfaces and positions are parallel lists; the shorter length guards against reading
    // past either one.
    const size_t n = std::min(m_raySurfaces.size(), m_rayPositions.size());
    for (size_t i = 0; i < n; ++i)
    {
        const glm::vec3 s = m_raySurfaces[i];
        // Written as a negated comparison so that a value that is not a number is skipped along
        // with the negative ones.
        if (!(s.z >= 0.0f))
            continue;
        const glm::vec2 uv = m_rayPositions[i];
        // The ray's grid position fills box x and z, and s.x is the height of the upper surface in
        // box y. All three are box-local until the transform is applied.
        const glm::vec3 top(m_transform * glm::vec4(uv.x, s.x, uv.y, 1.0f));
        const glm::ivec4 c = RampColour(s.z);
        renderer->AddVertex(top, 0.005f, c.r, c.g, c.b, c.a);
        // s.y is a length in project units along the mean normal, not a box coordinate, so it is
        // added after the transform.
        renderer->AddVertex(top + s.y * m_meanNormal, 0.005f, c.r, c.g, c.b, c.a);
        renderer->EndLines();
    }
}

// While an export is pending the labels show site numbers, which can be matched to rows of a
// table; otherwise they show the full results text.
void RayCaster::DrawSiteLabels(GeometryRenderer& renderer)
{
    const bool exporting = IsExportPending();
    const std::vector<SiteLabel>& labels = exporting ? m_siteNumberLabels : m_resultLabels;
    // A label shows 1 mm of the room per pixel of its text (2 mm in the exported picture) at
    // the volume's fitted size, and grows and shrinks with the volume from there.
    const ITransformation* placement = nullptr;
    float ratio = 1.0f;
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    if (project != nullptr)
    {
        placement = project->GetTransformation();
        // The ratio is 1 at the fitted size and 2 when the volume has been enlarged to twice that.
        ratio = placement->GetScale() / placement->GetUnitScale();
    }
    const float factor = exporting ? 0.002f : 0.001f;
    for (const SiteLabel& label : labels)
    {
        // The anchor lies at the top face's height but 30 % beyond the corner in x and z, which
        // keeps the text beside the box.
        renderer.AddVertex(glm::vec3(label.box * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f)),
                           LabelBillboardSize(placement, factor * ratio, label.size), 255, 255, 255, 255);
        renderer.SetTexture(label.texture, label.size, label.size / 2);
        renderer.EndBillboards();
    }
}

// Only marks the request; the next Update with a project open writes the file. The written mark is
// cleared as well, since ExportCSV would otherwise return at once.
void RayCaster::RequestExport()
{
    m_exportWritten = false;
    m_exportPending->store(1, std::memory_order_release);
}

// Weight, voxel size and estimate are read at export time, so a weight changed after a site was
// saved applies to that site's row too.
std::string RayCaster::FormatCSV() const
{
    const Sample sample = ReadSample(m_volume.project.get());
    return FormatCSV(m_sites, m_volume.name, m_volume.unit, sample.voxelSize, sample.weight, sample.estimate);
}

// The heading and the rows must keep the same thirteen columns, including the empty one after the
// density.
std::string RayCaster::FormatCSV(const std::map<int32_t, Site>& sites, const std::string& name,
                                 const std::string& unit, glm::vec3 voxelSize, float weight, uint64_t estimate)
{
    std::string csv;
    if (unit.empty())
        csv = "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (Unknown Unit), Average "
              "Porosity, Volumetric Density (g/unknown unit), , Average Gray Level, Gray Level Sum, Cross-Sectional "
              "Area (Unknown Unit),Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level "
              "Sum\n";
    else
        csv = "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (" + Latin1Unit(unit) +
              "), Average Porosity, Volumetric Density (g/cc), , Average Gray Level, Site Gray Level Sum, "
              "Cross-Sectional Area (m\xB2), Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray "
              "Level Sum\n";
    const double voxelVolume = VoxelVolumeCm3(voxelSize, unit);
    for (const auto& [number, site] : sites)
    {
        // As in the results text: 0 where the estimate or the core is missing.
        const float mass = estimate > 0 ? float(weight) / float(estimate) * float(site.coreGraySum) : 0.0f;
        const float core = float(voxelVolume * site.coreVoxelCount);
        const float density = core > 0.0f ? mass / core : 0.0f;
        const float basisWeight = density * site.thickness;
        char row[512];
        // Sites are keyed from 0 and printed from 1, so key 0 becomes site 1. The PRIu64 macro
        // gives the right conversion for the 64-bit estimate on each platform.
        std::snprintf(row, sizeof(row), "%s, %d, %g, %g, %g, %g, , %g, %g, %g, %g, %g, %" PRIu64 "\n", name.c_str(),
                      number + 1, double(basisWeight), double(site.thickness), double(site.porosity), double(density),
                      double(site.averageGrayLevel), site.siteGraySum, double(site.area),
                      double(float(site.siteGraySum) / site.area), double(weight), estimate);
        csv += row;
    }
    return csv;
}

// Update calls this in each frame while the request is pending, so every call after the first
// returns false without writing. That false does not mean that the file failed.
bool RayCaster::ExportCSV()
{
    if (m_exportWritten)
        return false;
    // Set before the write, so a file that cannot be written is reported once rather than retried
    // in every frame.
    m_exportWritten = true;
    // The CSV and the picture share this base name and differ only in their extension.
    const std::string base = "RayCaster/" + m_volume.name + SB::FileSystem::GenDateTimeSecStr();
    m_lastExportBase = base;
    CaptureManager* capture = m_core != nullptr ? m_core->GetCaptureManager() : nullptr;
    if (capture != nullptr)
    {
        // The receiver may outlive this object: it holds only the Core and the shared flag.
        Core* core = m_core;
        std::shared_ptr<std::atomic<uint8_t>> flag = m_exportPending;
        capture->SetReciever(std::make_shared<FunctionCaptureReceiver>(
            glm::ivec2(1024), false,
            [core, flag, base](const Raster& frame) { QueueExportImage(core, frame, base, flag); }));
        // Stays on until the frame arrives; QueueExportImage switches it off.
        capture->SetIsThumbnailCapture(true);
    }
    const std::filesystem::path path = SB::FileSystem::GetAbsolutePath(base + ".csv", SB::Location::Documents);
    // The error code overload does not throw. A folder that cannot be created shows up as a failed
    // write below.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::string csv = FormatCSV();
    const bool written = SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, csv.data(), csv.size());
    HUD* hud = m_core != nullptr ? m_core->GetHUD() : nullptr;
    if (written)
    {
        if (hud != nullptr)
            hud->ShowMessage("Exported CSV", 2000);
    }
    else
    {
        Print(LOG_ERROR, "Could not write the ray-cast CSV file %s", path.string().c_str());
        if (hud != nullptr)
            hud->ShowMessage("Could not export CSV", 2000);
    }
    // Without a capture manager no picture will come: the request ends with the file.
    if (capture == nullptr)
        m_exportPending->store(0, std::memory_order_release);
    return written;
}

void RayCaster::OnExportCapture(const Raster& frame, const std::string& baseName)
{
    QueueExportImage(m_core, frame, baseName, m_exportPending);
}

// Static, with everything passed in, so that it can run after the RayCaster that asked for the
// picture is gone.
void RayCaster::QueueExportImage(Core* core, const Raster& frame, const std::string& baseName,
                                 std::shared_ptr<std::atomic<uint8_t>> flag)
{
    if (CaptureManager* capture = core != nullptr ? core->GetCaptureManager() : nullptr)
        capture->SetIsThumbnailCapture(false);
    // The task captures the frame, name and flag by value, because the references passed in need
    // not outlive this call.
    TaskManager::GetInstance().AddTask(std::make_unique<TaskManager::Task>(
        [frame, baseName, flag](TaskManager::CompletionFunction&) { WritePicture(frame, baseName, *flag); }));
}

void RayCaster::WritePicture(const Raster& frame, const std::string& baseName, std::atomic<uint8_t>& flag)
{
    const Raster picture = Resize(frame, glm::ivec2(1024));
    if (!WritePngFile(picture, baseName + ".png", SB::Location::Documents, false))
        Print(LOG_ERROR, "Could not write the ray-cast picture %s.png", baseName.c_str());
    // Cleared after a failed write too; otherwise the request would stay pending, and Update would
    // go on discarding new results. The release pairs with the acquire in IsExportPending.
    flag.store(0, std::memory_order_release);
}

void RayCaster::WriteExportImage(const Raster& frame, const std::string& baseName)
{
    WritePicture(frame, baseName, *m_exportPending);
}

// A null argument leaves that shared value as it is. Without a client nothing is sent, and local
// state is not changed in either case.
void RayCaster::Publish(const glm::mat4* transform, const bool* saved)
{
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (client == nullptr)
        return;
    if (saved != nullptr)
        client->UpdateIsRayCasterSaved(*saved);
    if (transform != nullptr)
        client->UpdateRayCasterTransform(*transform);
}

// The identity is the agreed sign for "all sites deleted": UpdateMirrored clears its own sites
// when it reads it. The labels are not cleared here; ClearSiteLabels does that.
void RayCaster::DeleteSavedSites()
{
    const glm::mat4 identity(1.0f);
    Publish(&identity, nullptr);
    m_sites.clear();
    m_nextSite = 0;
}

// The order matters: saving the site and making the labels both read the current measurement,
// which ResetResults then clears.
void RayCaster::SaveComputeReset(const glm::mat4& box)
{
    SaveSite();
    ComputeResults(box);
    ResetResults();
    SetMenusDirty();
}

// Builds the box from a rotation, the centre of the top face, a scale and a shift. For bounds of
// ±(2, 1, 0.5) with scales of 1, the centre is (0, 0, 0.5) and the half sizes are (2, 1, 0.5), so
// the box spans ±1 in x and y and runs from z = 0.5 down to -0.5.
glm::mat4 RayCaster::DefaultLaunchBox(const ITransformation& t)
{
    const ITransformation::Box bounds = t.GetBoundingBox();
    const glm::vec3 lo = bounds.min, hi = bounds.max;
    const glm::vec3 c((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (hi.z - lo.z) / 2.0f);
    // glm takes columns: box x stays x, box y becomes +z and box z becomes -y. Rays going from y =
    // +1 to y = -1 thus travel along -z.
    const glm::mat4 r(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));
    // The placement's frame matrix is its model matrix here, so A keeps only the rotation R.
    glm::mat4 a = r * t.GetInverseTransform() * t.GetTransform();
    a[3] = glm::vec4(c, 1.0f);
    const float s = t.GetScale();
    const glm::vec3 axis = t.GetCorrectionScale();
    const glm::vec3 h = 0.5f * s * axis * (hi - lo);
    // The smaller half size serves both sides, giving a square cross-section that stays within the
    // bounds.
    const float w = std::min(h.x, h.y);
    glm::mat4 scale(1.0f);
    scale[0][0] = w;
    scale[1][1] = h.z;
    scale[2][2] = w;
    glm::mat4 down(1.0f);
    // Shifts the box down by one half depth, so that its top face, not its middle, lies at the
    // centre point: y = +1 maps to 0 and y = -1 to -2 half depths.
    down[3] = glm::vec4(0.0f, -1.0f, 0.0f, 1.0f);
    return a * scale * down;
}

// Drives the octree by hand until it has delivered the ray pass, which it shows by dropping its
// request flag. The caller must have raised that flag; what is left after the allowed rounds
// continues in the next frame.
void RayCaster::RunMirrorPass(VoxelProject& project)
{
    OctreeDriver* driver = project.GetOctree();
    SB::Camera* camera = m_core->GetCamera();
    if (camera != nullptr)
    {
        // The coarse level keeps the pass short; the override lives in memory only, so the
        // user's stored setting is never touched.
        const int maxLevel = ConfigManager::m_variables.GetIntVariable("maxLevel");
        ConfigManager::m_variables.SetIntVariable("maxLevel", 1);
        for (int round = 0; round < MirrorPassRounds && driver->GetGetIntenVsDis(); ++round)
        {
            driver->Update(0.0f);
            driver->Draw(0, false, *camera);
            driver->OnDrawFinish();
        }
        // Must be reached on every path that lowered the level, so no early return may be placed
        // between the two settings.
        ConfigManager::m_variables.SetIntVariable("maxLevel", maxLevel);
    }
    if (driver->GetGetIntenVsDis())
        return; // retried in the next frame
    m_mirrorPassPending = false;
    DetectSurfaces();
    SetMenusDirty();
}

// Follows the shared box and saved mark: a new box starts a measurement, and the mark saves it
// once the measurement is finished.
void RayCaster::UpdateMirrored(VoxelProject& project)
{
    StateSync::WorldState* world = m_core->GetWorldState();
    if (world == nullptr)
        return;
    using Block = StateSync::WorldState::StateBlock;
    const glm::mat4 w = world->GetBlockValue<glm::mat4>(Block::RAY_CASTER_TRANSFORM);
    const bool saved = world->GetBlockValue<uint8_t>(Block::IS_RAY_CASTER_SAVED) != 0;
    // The identity means the sites were deleted. While it stays shared, this branch repeats in
    // each frame and drops any waiting pass.
    if (w == glm::mat4(1.0f))
    {
        m_sites.clear();
        ClearSiteLabels();
        m_nextSite = 0;
        m_mirrorPassPending = false;
        ResetResults();
        SetMenusDirty();
        return;
    }
    // A waiting pass is finished first. A box shared in the meantime is compared only in a later
    // frame, when nothing is waiting.
    if (m_mirrorPassPending)
        RunMirrorPass(project);
    else if (w != m_transform && (m_sites.empty() || w != m_sites.rbegin()->second.box) && !m_margin)
    {
        m_transform = w;
        m_sitePending = 1;
        OctreeDriver* driver = project.GetOctree();
        driver->SetCreateHistogram(true, 0, false);
        driver->SetGetIntenVsDis(true);
        m_mirrorPassPending = true;
        RunMirrorPass(project);
    }
    // Tested after the pass, so a box whose rays arrive at once is measured and saved in the same
    // frame. A mark that arrives early simply waits.
    if (saved && m_sitePending && !m_mirrorPassPending)
        SaveComputeReset(w);
}

// Casts the default box at most once. If the setting is off the chance is used up, so turning it
// on later does not start a cast.
void RayCaster::LaunchCast(VoxelProject* project)
{
    if (!ConfigManager::m_variables.GetBoolVariable("rayCastOnLaunch"))
    {
        m_launchCastDone = 1;
        return;
    }
    if (m_launchCastDone || project == nullptr)
        return;
    m_transform = DefaultLaunchBox(*project->GetTransformation());
    m_sitePending = 1;
    project->CastRays();
    SetMenusDirty();
    m_launchCastDone = 1;
}

// The order within a frame is: current results, export, mirrored state, launch cast, then the
// saved sites. A measurement finished by the mirrored step is therefore drawn from the next frame
// on.
void RayCaster::Update()
{
    VoxelProject* project = m_core != nullptr ? m_core->GetCurrentProject() : nullptr;
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const bool recording = client != nullptr && client->GetState() == MultiplayerClient::STATE_RECORDING;
    const bool playing = narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING;

    if (m_hasResults)
    {
        // Unsaved results are discarded when an export starts, which keeps the working box and its
        // rays out of the picture.
        if (project == nullptr || IsExportPending())
            ResetResults();
        else
        {
            DrawSampleBox(m_transform, nullptr);
            if (m_surfacesNeeded)
            {
                DetectSurfaces();
                // Without a preview the measurement is saved at once. In mirrored mode the shared
                // saved mark decides instead, in UpdateMirrored.
                if (m_skipPreview && !connected && !playing)
                {
                    // The mark goes into the recording so that playback, which follows the shared
                    // state, saves the site as well.
                    if (recording)
                    {
                        const bool saved = true;
                        Publish(nullptr, &saved);
                    }
                    // A copy, because SaveComputeReset takes the box by reference and also resets
                    // this object's state.
                    const glm::mat4 box = m_transform;
                    SaveComputeReset(box);
                }
            }
            // The results are tested again because the save just above may have cleared them.
            if (m_showRays && m_hasResults)
                DrawRays();
        }
    }
    if (project == nullptr)
    {
        if (!ConfigManager::m_variables.GetBoolVariable("rayCastOnLaunch"))
            m_launchCastDone = 1;
        return;
    }
    if (IsExportPending())
        ExportCSV();
    if (connected || playing)
        UpdateMirrored(*project);
    LaunchCast(project);
    if (GeometryRenderer* front = project->GetGrFront())
    {
        for (const auto& [number, site] : m_sites)
            DrawBoxWireframe(*front, nullptr, site.box, 0.003f);
        DrawSiteLabels(*front);
    }
}
