#pragma once
// PDBManager keeps the molecular structures placed with a project: InjectDB reads the cache
// files ("<name>.bin" in ProgramData) that the project's store names under
// "<experiment>::pdb::<name>", replacing what it held (a structure this process has just
// cached comes from memory instead, see recentstructures.h); Update draws them as ball-and-stick
// models (element or chain colours) in the frame of the project's mesh set; and, while the
// setting "enablePDBInteraction" is on, every atom's pick sphere stands in the object scene's
// "PDB" layer (the spheres are made when first needed: once interaction is on, or when
// GetPickObjects asks for them), so that hovering an atom or releasing a grab on it shows its label, which
// UpdateSynchronous draws. A key whose name is not one plain file-name component, or whose
// cache file is missing, is skipped.
//
// Neighbours: the Core's object scene and label texture factory and the text engine (all
// optional: without them nothing is picked or labelled); the project's placement and, for a
// volume project, its mesh set (another project kind draws in the project's own frame).
//
// Thread safety: Update may run on a worker (the project's background geometry build) while
// the engine thread runs InjectDB, UpdateSynchronous and the spheres' handlers; one mutex
// guards the structures and their display state. Pick spheres are moved and put into or
// out of the scene on the engine thread only (UpdateSynchronous applies what Update measured).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class BaseProject;
class Core;
class GeometryRenderer;
class InteractiveObject;
struct Atom;
struct PDBStructure;
namespace ProjectIO
{
class DBAccessor;
}

class PDBManager
{
public:
    // The display state of one structure, copied out for callers.
    struct DisplayState
    {
        bool selected = false;
        bool hovered = false;
        std::string label;
    };

    explicit PDBManager(Core* core);
    ~PDBManager();
    PDBManager(const PDBManager&) = delete;
    PDBManager& operator=(const PDBManager&) = delete;
    Core* GetCore() const { return m_core; }

    // Loads every structure the store lists, in key order, in place of those held.
    // Engine thread.
    void InjectDB(const ProjectIO::DBAccessor& accessor);
    bool HasDB() const { return m_hasDB; }
    void SetTransform(const glm::mat4& transform);
    glm::mat4 GetTransform() const;
    bool HasPDBs() const;

    // The atom's element colour, or with the setting "pdbChainColoring" its chain's colour.
    glm::ivec3 GetAtomColor(const Atom& atom) const;
    static glm::ivec3 GetChainColor(const char* chainId);
    // "Atom: ", "Serial: ", "Residue: ", "Sequence: " lines and "Chain: " (no line end).
    static std::string GetAtomLabel(const Atom& atom);

    // What Update needs of the project's placement. The placement belongs to the engine
    // thread, so a build on a worker takes this copy, made on the engine thread.
    struct ProjectPlacement
    {
        glm::mat4 mesh = glm::mat4(1.0f); // the project's mesh matrix
        glm::mat4 corrected = glm::mat4(1.0f); // the placement with the voxel correction
        float scale = 1.0f; // the placement's uniform scale
    };
    // Engine thread; identity for a null project.
    static ProjectPlacement PlacementOf(BaseProject* project);
    // Appends the structures' geometry to the renderer (kept from frame to frame) and
    // returns whether interaction is on. Any one thread at a time.
    bool Update(GeometryRenderer* renderer, const ProjectPlacement& placement);
    // The same on the engine thread, with the project's placement now.
    bool Update(GeometryRenderer* renderer, BaseProject* project) { return Update(renderer, PlacementOf(project)); }
    // Engine thread, every frame: moves the pick spheres, follows the interaction setting in
    // the "PDB" layer and draws the label of each hovered or selected structure.
    void UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }
    int GetSynchronousUpdateCount() const { return m_synchronousUpdateCount; }

    size_t GetStructureCount() const;
    // The names of the held structures (the keys' last parts), in load order.
    std::vector<std::string> GetStructureNames() const;
    DisplayState GetDisplayState(size_t index) const;
    // The pick spheres of a structure's residue atoms, in chain, residue and atom order.
    std::vector<std::shared_ptr<InteractiveObject>> GetPickObjects(size_t index) const;
    // The sizes of a held structure as PDBStructure counts them; all 0 past the last one.
    struct StructureCounts
    {
        size_t chains = 0;
        size_t residues = 0;
        size_t atoms = 0;
        size_t bonds = 0;
    };
    StructureCounts GetStructureCounts(size_t index) const;

private:
    struct Placement
    {
        std::shared_ptr<InteractiveObject> sphere;
        glm::mat4 matrix;
        float radius;
    };

    // Gives each residue atom of the structure that has none its pick sphere with the
    // handlers. REQUIRES: the mutex held.
    void MakeSpheres(const std::shared_ptr<PDBStructure>& structure) const;
    void AddSpheresToScene();
    void DropSpheres(std::vector<std::shared_ptr<PDBStructure>>& structures);

    Core* m_core;
    bool m_hasDB = false;
    // Shared with the spheres' handlers, which may outlive a replaced structure list.
    std::shared_ptr<std::mutex> m_mutex;
    std::vector<std::shared_ptr<PDBStructure>> m_structures;
    std::vector<std::string> m_names;
    glm::mat4 m_transform{1.0f};
    float m_atomScale = 0.3f;
    float m_bondRadius = 0.1f;
    std::atomic<bool> m_interactionEnabled{false};
    std::atomic<bool> m_chainColoring{false};
    bool m_spheresInScene = false; // engine thread
    std::vector<Placement> m_placements;
    std::atomic<int> m_updateCount{0};
    int m_synchronousUpdateCount = 0;
    // The last build while interaction is off, appended as it is while what it was made from
    // stays the same: the project's background build runs again every frame or so, and
    // building a large structure's balls and sticks anew held the mutex the engine thread's
    // frame waits for. Guarded by the mutex.
    struct BuildInputs
    {
        uint64_t structures = 0;
        glm::mat4 mesh{0.0f};
        glm::mat4 transform{0.0f};
        bool chainColoring = false;
        bool operator==(const BuildInputs&) const = default;
    };
    std::unique_ptr<GeometryRenderer> m_built;
    BuildInputs m_builtFrom;
    bool m_builtValid = false;
    uint64_t m_structuresGeneration = 0; // changes with the structure list
};
