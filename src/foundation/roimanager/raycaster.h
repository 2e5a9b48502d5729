#pragma once
// RayCaster is a project's ray-cast material analysis of a sheet-like sample (paper, a
// membrane, a fibre mat). The user places an oriented box across the sheet: the box is
// [-1, 1]^3 in box-local coordinates, mapped into the project frame (centred, physical units)
// by the box transform. The octree driver sends an n x n grid of rays through the box along its
// local y axis, from y = +1 (top) to y = -1 (bottom), with S samples per ray, and hands back per
// ray and sample an intensity sum and the count of voxels summed (SetRayResults). From those
// profiles the analysis finds the sheet's upper and lower surface under every ray, measures
// the thickness along the sheet's mean normal, and classifies the voxels of the sheet's core
// (12.5 % to 87.5 % of the thickness) into solid (value != 0) and pore (value 0) voxels:
// average thickness, porosity, average gray level, a cross-sectional area and, with the sample
// weight stored in the project, density and basis weight.
//
// A finished measurement becomes a saved site (SaveSite): its values and box, numbered from 0,
// labelled in the scene and written to the CSV export (ExportCSV, a 1024 x 1024 PNG of the scene
// beside it, both under the Documents location's "RayCaster" folder). Update, once per frame,
// drives analysis, saving, drawing and export, follows the shared world state while the client
// is connected or a narration plays (mirrored mode) and may cast a default box when a project
// opens ("rayCastOnLaunch"). Sites live in memory only.
//
// Gray levels: the first channel's native value of each voxel (the byte for 8-bit data, the
// 16-bit value for 16-bit data), which is what the project's gray estimate counts.
//
// Thread safety: everything on the engine thread, except WriteExportImage (a task-pool worker),
// which only clears the atomic export-pending flag besides its own copies.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class Core;
class ITransformation;
class VoxelProject;
class GeometryRenderer;
class UserGeometrySync;
class Raster;

namespace ProjectIO
{
class Project;
}
namespace SB
{
class Texture;
using TexturePtr = std::shared_ptr<Texture>;
} // namespace SB

class RayCaster
{
public:
    struct Site
    {
        float thickness = 0.0f;
        float averageGrayLevel = 0.0f;
        float porosity = 0.0f;
        double siteGraySum = 0.0;
        float area = 0.0f;
        double coreVoxelCount = 0.0;
        double coreGraySum = 0.0;
        glm::mat4 box = glm::mat4(0.0f);
    };
    struct SiteLabel
    {
        glm::ivec2 size = glm::ivec2(0);
        SB::TexturePtr texture;
        glm::mat4 box = glm::mat4(0.0f);
    };
    // The volume a measurement reads its voxels and units from.
    struct Volume
    {
        std::shared_ptr<ProjectIO::Project> project;
        std::string name;
        std::string unit;
    };
    using Table = std::vector<std::vector<float>>;

    explicit RayCaster(Core* core = nullptr);
    ~RayCaster();
    RayCaster(const RayCaster&) = delete;
    RayCaster& operator=(const RayCaster&) = delete;

    Core* GetCore() const { return m_core; }
    // The opened volume (the volume project sets it when it opens its project file).
    void SetVolume(Volume volume);
    const Volume& GetVolume() const { return m_volume; }

    // --- Box, ray grid and the ray pass (the octree driver) ---------------------------------
    glm::mat4 GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    glm::vec2 GetSampleCount() const { return m_sampleCount; }
    void SetSampleCount(glm::vec2 count) { m_sampleCount = count; }
    // Both counts = roundf(0.8 x |2 c0 / voxelSize|) (c0 the box's first column), clamped to
    // 1 ... 256; a non-number gives 1.
    glm::vec2 ComputeSampleCount(glm::vec3 voxelSize);
    static float GetMaxSampleCount() { return 256.0f; }
    // The box without the 12-ray margin the driver adds on each side of the grid.
    void SetInnerTransform(uint8_t margin, const glm::mat4& inner);
    uint8_t GetMarginFlag() const { return m_margin; }
    glm::mat4 GetInnerTransform() const { return m_innerTransform; }
    // Per ray, S intensity sums, S values the analysis does not use and S counts of the voxels
    // summed. No ray, or an empty first ray, changes nothing.
    void SetRayResults(const Table& sums, const Table& second, const Table& counts);
    // The same read from the ray pass's words where they lie: per ray and sample its sum and
    // its count, the rays one after another; a ray beyond wordCount words reads as empty. No
    // ray or no sample changes nothing.
    void SetRayWords(const uint32_t* words, size_t wordCount, size_t rays, size_t samples);

    // --- Analysis ---------------------------------------------------------------------------------
    void SetDistanceThresholds(glm::vec2 thresholds);
    glm::vec2 GetDistanceThresholds() const { return m_thresholds; }
    void DetectSurfaces();
    void CastRays();
    uint8_t HasResults() const { return m_hasResults; }
    uint8_t AreSurfacesNeeded() const { return m_surfacesNeeded; }
    glm::vec3 GetBoxExtents() const;
    std::vector<glm::vec4> GetIntensityVsDistance() const { return m_histogram; }
    int GetSamplesPerRay() const { return m_samplesPerRay; }
    const std::vector<float>& GetMeanProfile() const { return m_meanProfile; }
    const Table& GetRayProfiles() const { return m_rayProfiles; }
    const std::vector<glm::vec3>& GetRaySurfaces() const { return m_raySurfaces; }
    const std::vector<glm::vec2>& GetRayPositions() const { return m_rayPositions; }
    glm::vec3 GetMeanNormal() const { return m_meanNormal; }
    float GetAverageThickness() const { return m_averageThickness; }
    double GetAverageGrayLevel() const { return m_averageGrayLevel; }
    double GetCoreGraySum() const { return m_coreGraySum; }
    double GetCoreVoxelCount() const { return m_coreVoxelCount; }
    float GetPorosity() const { return m_porosity; }
    double GetSiteGraySum() const { return m_siteGraySum; }
    float GetArea() const { return m_area; }
    // The pyramid levels below full resolution that the last block read stepped down.
    int GetBlockLevelsDown() const { return m_blockLevelsDown; }

    // --- Sites --------------------------------------------------------------------------------------
    void SaveSite();
    void ResetResults();
    // Saves the pending site, places its result labels with box, clears the results and marks
    // both panels for refresh (what saving the active site means, locally or from a peer).
    void SaveComputeReset(const glm::mat4& box);
    // Publishes the identity as the shared box, empties the sites and restarts numbering.
    void DeleteSavedSites();
    void ClearSiteLabels();
    const std::map<int32_t, Site>& GetSites() const { return m_sites; }
    int32_t GetNextSiteNumber() const { return m_nextSite; }
    void SetSitePending(uint8_t pending) { m_sitePending = pending; }
    uint8_t IsSitePending() const { return m_sitePending; }
    void SetSkipPreview(uint8_t skip) { m_skipPreview = skip; }
    uint8_t GetSkipPreview() const { return m_skipPreview; }
    void SetUpdateFlags(std::array<uint8_t, 2> flags) { m_updateFlags = flags; }
    std::array<uint8_t, 2> GetUpdateFlags() const { return m_updateFlags; }
    uint8_t IsLaunchCastDone() const { return m_launchCastDone; }

    // --- Per frame, results, drawing and export ----------------------------------------------
    void Update();
    // The results text of the current measurement (four lines; see ComputeResults).
    std::string GetResultsText() const;
    // The four lines "Average Thickness: %f unit", "Basis Weight: %f g/m²" (g/unknown unit² for
    // an empty unit), "Average Porosity: %f", "Volumetric Density: %f g/cc" (UTF-8).
    static std::string FormatResults(float thickness, const std::string& unit, double basisWeight, float porosity,
                                     float density);
    void ComputeResults(const glm::mat4& box);
    const std::vector<SiteLabel>& GetResultLabels() const { return m_resultLabels; }
    const std::vector<SiteLabel>& GetSiteNumberLabels() const { return m_siteNumberLabels; }
    // sink may be null: the box is then not shared.
    void DrawSampleBox(const glm::mat4& box, UserGeometrySync* sink);
    void DrawRays();
    static void DrawBoxWireframe(GeometryRenderer& renderer, UserGeometrySync* sink, const glm::mat4& box,
                                 float width);
    void DrawSiteLabels(GeometryRenderer& renderer);
    void SetShowRays(uint8_t show) { m_showRays = show; }
    uint8_t GetShowRays() const { return m_showRays; }
    // Mode 3 switches the ray map off. The map: one RGBA8 slice (w x h) per mode.
    void SetMapMode(int32_t mode) { m_mapMode = mode; }
    int32_t GetMapMode() const { return m_mapMode; }
    void SetRayMap(std::shared_ptr<Raster> map) { m_rayMap = std::move(map); }
    // The map of the current measurement, made by CastRays over its n x n ray grid (texel
    // (column, row) is the ray at box position (u, v) of that column and row, row 0 at v = -1):
    // slice 0 the ray's thickness over the thickest ray's; slices 1 and 2 the porosity and the
    // average gray level (over the largest ray's) of the site's core voxels that lie in the
    // ray's cell of the box, so that the site's values are these resolved per ray. Each in the
    // ramp of RampColour; a texel without a measure (a ray that missed the lower surface, a
    // cell without core voxels) is (0, 0, 0, 0). Null before a measurement and after
    // ResetResults.
    std::shared_ptr<Raster> GetRayMap() const { return m_rayMap; }
    static constexpr int32_t MAP_MODE_OFF = 3;
    // The colour of a value in [0, 1] (clamped): dark red (63, 0, 0, 255) for 0 to pale yellow
    // (255, 255, 127, 255) for 1, each channel truncated.
    // (Inline: the drawing, in another library, and the analysis both use it.)
    static glm::ivec4 RampColour(float value)
    {
        const glm::vec4 low(63.0f, 0.0f, 0.0f, 255.0f), high(255.0f, 255.0f, 127.0f, 255.0f);
        const float v = value >= 0.0f ? (value <= 1.0f ? value : 1.0f) : 0.0f; // NaN gives 0
        return glm::ivec4(low + (high - low) * v);
    }
    uint8_t CanDrawPreview() const;
    // REQUIRES: a current GL context.
    void UploadPreview();
    void RequestExport();
    uint8_t IsExportPending() const { return m_exportPending->load(std::memory_order_acquire); }
    // Writes the CSV of the saved sites and asks the capture manager for the picture; once per
    // request. Returns whether the CSV file was written.
    bool ExportCSV();
    // The CSV text (Latin-1) of the saved sites.
    std::string FormatCSV() const;
    static std::string FormatCSV(const std::map<int32_t, Site>& sites, const std::string& name,
                                 const std::string& unit, glm::vec3 voxelSize, float weight, uint64_t estimate);
    // The capture manager's callback: queues WriteExportImage with a copy of the frame.
    void OnExportCapture(const Raster& frame, const std::string& baseName);
    // On a worker: the frame at 1024 x 1024 as baseName + ".png" under Documents; clears the
    // export-pending flag.
    void WriteExportImage(const Raster& frame, const std::string& baseName);
    std::string GetLastExportBaseName() const { return m_lastExportBase; }

    // Derived quantities: the voxel volume in cm^3 and the area in m^2 for a voxel unit.
    static double VoxelVolumeCm3(glm::vec3 voxelSize, const std::string& unit);
    static float AreaInSquareMetres(float area, const std::string& unit);
    // The box a launch cast measures: the top face's centre at the middle of the placement's
    // bounding box in x and y and at half its depth, rays along -z through the whole depth.
    static glm::mat4 DefaultLaunchBox(const ITransformation& placement);
    // The mirrored-mode measurement waiting for the driver's pass (retried each frame).
    bool IsMirrorPassPending() const { return m_mirrorPassPending; }

private:
    // SetRayResults over rays x samples, sample(r, k) giving the sum and the count.
    template <class Sample> void FillRayResults(size_t rays, size_t samples, Sample sample);
    void RemoveMargin(int& n);
    void MeasureThickness(int n, std::vector<glm::vec3>& top, std::vector<glm::vec3>& bottom,
                          std::vector<uint32_t>& triangles);
    // cores: per ray, its core voxels' solid count, pore count and gray sum (MeasureVolume).
    void BuildRayMap(int n, const std::vector<glm::dvec3>& cores);
    void MeasureVolume(int n, const std::vector<glm::vec3>& top, const std::vector<glm::vec3>& bottom,
                       const std::vector<uint32_t>& triangles, std::vector<glm::dvec3>& cores);
    void SetMenusDirty() { m_updateFlags = {1, 1}; }
    void Publish(const glm::mat4* transform, const bool* saved);
    void UpdateMirrored(VoxelProject& project);
    void RunMirrorPass(VoxelProject& project);
    void LaunchCast(VoxelProject* project);
    static void QueueExportImage(Core* core, const Raster& frame, const std::string& baseName,
                                 std::shared_ptr<std::atomic<uint8_t>> flag);
    static void WritePicture(const Raster& frame, const std::string& baseName, std::atomic<uint8_t>& flag);
    SiteLabel MakeLabel(const std::string& text, const char* style, const glm::mat4& box);

    Core* m_core = nullptr;
    Volume m_volume;
    std::array<uint8_t, 2> m_updateFlags{0, 0};
    glm::vec2 m_thresholds = glm::vec2(0.0f, 1.0f);
    std::vector<glm::vec4> m_histogram = std::vector<glm::vec4>(256, glm::vec4(0.0f));
    std::vector<float> m_meanProfile;
    Table m_rayProfiles;
    std::vector<glm::vec3> m_raySurfaces;
    std::vector<glm::vec2> m_rayPositions;
    std::shared_ptr<Raster> m_rayMap;
    uint8_t m_sitePending = 0;
    // Shared with the picture task, which may outlive this object.
    std::shared_ptr<std::atomic<uint8_t>> m_exportPending = std::make_shared<std::atomic<uint8_t>>(0);
    uint8_t m_showRays = 1;
    float m_averageThickness = 0.0f;
    double m_averageGrayLevel = 0.0;
    double m_coreGraySum = 0.0;
    double m_coreVoxelCount = 0.0;
    float m_porosity = 0.0f;
    double m_siteGraySum = 0.0;
    float m_area = 0.0f;
    uint8_t m_hasResults = 0;
    uint8_t m_surfacesNeeded = 0;
    uint8_t m_launchCastDone = 0;
    uint8_t m_skipPreview = 0;
    uint8_t m_margin = 0;
    glm::mat4 m_innerTransform = glm::mat4(1.0f);
    glm::vec3 m_meanNormal = glm::vec3(0.0f);
    glm::mat4 m_transform = glm::mat4(0.0f);
    glm::vec2 m_sampleCount = glm::vec2(3.0f);
    int32_t m_samplesPerRay = 256;
    uint32_t m_rayMapTexture = 0;
    int32_t m_mapMode = 0;
    std::map<int32_t, Site> m_sites;
    std::vector<SiteLabel> m_resultLabels;
    std::vector<SiteLabel> m_siteNumberLabels;
    int32_t m_nextSite = 0;
    int m_blockLevelsDown = 0;
    // Export: the CSV of a request is written once; the flag lasts until the picture is.
    bool m_exportWritten = false;
    std::string m_lastExportBase;
    // Mirrored mode: a measurement of a shared box waiting for the driver's pass.
    bool m_mirrorPassPending = false;
};
