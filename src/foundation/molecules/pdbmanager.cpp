#include "foundation/molecules/pdbmanager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/meshset/meshset.h"
#include "foundation/molecules/pdbstructure.h"
#include "foundation/molecules/recentstructures.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{

constexpr const char* LAYER = "PDB";
constexpr float HIGHLIGHT_SCALE = 1.5f;
constexpr float BACKGROUND_SCALE = 0.25f;
constexpr int BACKGROUND_GREY = 100;
constexpr float LABEL_SIZE = 0.0005f;
// The diagonal direction whose length under the mesh frame gives the drawing scale.
constexpr float DIAGONAL = 0.57735f;

// An atom's coordinates bit for bit: where a ball is drawn for it.
struct BallPlace
{
    uint32_t x, y, z;
    bool operator==(const BallPlace&) const = default;
};

// The largest ball radius drawn at each place, in one open-addressed table: a structure's
// hundreds of thousands of atoms made a node each and a pointer chase per look-up in a node
// map, which cost more than the rest of the geometry build.
class BallRadii
{
public:
    // Empties the table and sizes it for this many places at most.
    void Reset(size_t places)
    {
        size_t capacity = 16;
        while (capacity < places * 2)
            capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }

    // The radius kept for the place, 0 when it is new. At most the places Reset was given.
    float& operator[](const BallPlace& place)
    {
        for (size_t i = Start(place);; i = (i + 1) & m_mask)
        {
            Slot& slot = m_slots[i];
            if (slot.used == 0)
            {
                slot.used = 1;
                slot.place = place;
                return slot.radius;
            }
            if (slot.place == place)
                return slot.radius;
        }
    }

    // The radius kept for the place; 0 for a place without a ball.
    float Find(const BallPlace& place) const
    {
        if (m_slots.empty())
            return 0.0f;
        for (size_t i = Start(place);; i = (i + 1) & m_mask)
        {
            const Slot& slot = m_slots[i];
            if (slot.used == 0)
                return 0.0f;
            if (slot.place == place)
                return slot.radius;
        }
    }

private:
    struct Slot
    {
        BallPlace place{0, 0, 0};
        float radius = 0.0f;
        uint32_t used = 0;
    };

    size_t Start(const BallPlace& place) const
    {
        uint64_t hash = (uint64_t(place.x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(place.y) * 0xC2B2AE3D27D4EB4Full) ^
                        (uint64_t(place.z) * 0x165667B19E3779F9ull);
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        return size_t(hash >> 32) & m_mask;
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

BallPlace PlaceOf(const Atom& atom)
{
    return {std::bit_cast<uint32_t>(atom.x), std::bit_cast<uint32_t>(atom.y), std::bit_cast<uint32_t>(atom.z)};
}

glm::vec3 Position(const glm::mat4& matrix, const Atom& atom)
{
    return glm::vec3(matrix * glm::vec4(atom.x, atom.y, atom.z, 1.0f));
}

glm::mat4 MeshMatrix(BaseProject* project)
{
    VoxelProject* volume = project != nullptr ? BaseProject::ToVoxelProject(project) : nullptr;
    const std::shared_ptr<MeshSet> meshes = volume != nullptr ? volume->GetMeshSetPtr() : nullptr;
    return meshes != nullptr ? meshes->GetTransformation() : glm::mat4(1.0f);
}

// A copy of an atom or residue that holds no pick sphere, for the display state: a structure
// must not keep its own spheres alive twice.
Atom WithoutSphere(const Atom& atom)
{
    Atom copy = atom;
    copy.pickObject.reset();
    return copy;
}

Residue WithoutSpheres(const Residue& residue)
{
    Residue copy = residue;
    for (Atom& atom : copy.atoms)
        atom.pickObject.reset();
    return copy;
}

} // namespace

PDBManager::PDBManager(Core* core) : m_core(core), m_mutex(std::make_shared<std::mutex>())
{
    m_interactionEnabled = ConfigManager::GetBoolVariable("enablePDBInteraction");
    m_chainColoring = ConfigManager::GetBoolVariable("pdbChainColoring");
}

// The last owner may be the project's background build, on a worker, after the Core has gone:
// nothing here touches the Core. The spheres lose their owners with the structures, and the
// object scene drops such orphans in its next frame (other projects' spheres in the shared
// "PDB" layer stay).
PDBManager::~PDBManager()
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    m_structures.clear();
    m_placements.clear();
}

void PDBManager::SetTransform(const glm::mat4& transform)
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    m_transform = transform;
}

glm::mat4 PDBManager::GetTransform() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_transform;
}

bool PDBManager::HasPDBs() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return !m_structures.empty();
}

size_t PDBManager::GetStructureCount() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_structures.size();
}

std::vector<std::string> PDBManager::GetStructureNames() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_names;
}

PDBManager::DisplayState PDBManager::GetDisplayState(size_t index) const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    DisplayState state;
    if (index < m_structures.size())
    {
        state.selected = m_structures[index]->selected;
        state.hovered = m_structures[index]->hovered;
        state.label = m_structures[index]->label;
    }
    return state;
}

std::vector<std::shared_ptr<InteractiveObject>> PDBManager::GetPickObjects(size_t index) const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    std::vector<std::shared_ptr<InteractiveObject>> spheres;
    if (index < m_structures.size())
        MakeSpheres(m_structures[index]);
    if (index < m_structures.size())
        for (const Chain& chain : m_structures[index]->chains)
            for (const Residue& residue : chain.residues)
                for (const Atom& atom : residue.atoms)
                    spheres.push_back(atom.pickObject);
    return spheres;
}

PDBManager::StructureCounts PDBManager::GetStructureCounts(size_t index) const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    if (index >= m_structures.size())
        return StructureCounts();
    const PDBStructure& structure = *m_structures[index];
    return {structure.chains.size(), structure.CountResidues(), structure.CountAtoms(), structure.CountBonds()};
}

glm::ivec3 PDBManager::GetChainColor(const char* chainId)
{
    const uint32_t a = uint32_t(int32_t(int8_t(chainId[0])));
    const uint32_t b = chainId[1] == ' ' ? uint32_t('1') : uint32_t(int32_t(int8_t(chainId[1])));
    return glm::ivec3(int((b * a * a) % 255), int(((b * b * a) >> 1) % 255), int((((a * a) >> 1) * b) % 255));
}

glm::ivec3 PDBManager::GetAtomColor(const Atom& atom) const
{
    if (m_chainColoring)
        return GetChainColor(atom.chainId);
    return glm::ivec3(int(atom.element.red), int(atom.element.green), int(atom.element.blue));
}

std::string PDBManager::GetAtomLabel(const Atom& atom)
{
    return "Atom: " + std::string(atom.name, 4) + "\nSerial: " + std::to_string(atom.serial) + "\nResidue: " +
           std::string(atom.residueName, 4) + "\nSequence: " + std::to_string(atom.sequence) + "\nChain: " +
           std::string(atom.chainId, 2);
}

void PDBManager::MakeSpheres(const std::shared_ptr<PDBStructure>& structure) const
{
    // The handlers hold the structure weakly (it holds the spheres) and find their atom by
    // index, so a replaced structure list ends their effect.
    const std::weak_ptr<PDBStructure> weak = structure;
    const std::shared_ptr<std::mutex> mutex = m_mutex;
    for (size_t c = 0; c < structure->chains.size(); ++c)
        for (size_t r = 0; r < structure->chains[c].residues.size(); ++r)
            for (size_t a = 0; a < structure->chains[c].residues[r].atoms.size(); ++a)
            {
                if (structure->chains[c].residues[r].atoms[a].pickObject != nullptr)
                    continue;
                auto sphere = std::make_shared<InteractivePoint>();
                structure->chains[c].residues[r].atoms[a].pickObject = sphere;
                const auto pick = [weak, mutex, c, r, a](bool select)
                {
                    const std::shared_ptr<PDBStructure> held = weak.lock();
                    if (held == nullptr)
                        return;
                    std::lock_guard<std::mutex> lock(*mutex);
                    if (!select && held->selected)
                        return;
                    const Residue& residue = held->chains[c].residues[r];
                    held->pickedResidue = WithoutSpheres(residue);
                    held->pickedAtom = WithoutSphere(residue.atoms[a]);
                    held->label = GetAtomLabel(residue.atoms[a]);
                    if (select)
                        held->selected = true;
                    else
                        held->hovered = true;
                };
                sphere->SetOnHoverBegin([pick](bool) { pick(false); });
                sphere->SetOnRelease([pick] { pick(true); });
                sphere->SetOnHoverEnd(
                    [weak, mutex](bool)
                    {
                        if (const std::shared_ptr<PDBStructure> held = weak.lock())
                        {
                            std::lock_guard<std::mutex> lock(*mutex);
                            held->hovered = false;
                        }
                    });
                sphere->SetOnDeselect(
                    [weak, mutex]
                    {
                        if (const std::shared_ptr<PDBStructure> held = weak.lock())
                        {
                            std::lock_guard<std::mutex> lock(*mutex);
                            held->selected = false;
                        }
                    });
            }
}

void PDBManager::DropSpheres(std::vector<std::shared_ptr<PDBStructure>>& structures)
{
    const bool had = !structures.empty();
    structures.clear();
    // Only this manager's spheres lose their last owner here: the other projects' spheres in
    // the shared layer stay.
    ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    if (had && scene != nullptr)
        scene->RemoveOrphanedObjects();
}

void PDBManager::AddSpheresToScene()
{
    ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    std::vector<std::shared_ptr<InteractiveObject>> spheres;
    for (const std::shared_ptr<PDBStructure>& structure : m_structures)
    {
        MakeSpheres(structure);
        for (const Chain& chain : structure->chains)
            for (const Residue& residue : chain.residues)
                for (const Atom& atom : residue.atoms)
                    spheres.push_back(atom.pickObject);
        structure->selected = false;
        structure->hovered = false;
    }
    if (scene != nullptr && !spheres.empty())
        scene->AddObjects(std::move(spheres), LAYER);
    m_spheresInScene = true;
}

void PDBManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_hasDB = true;
    std::vector<std::string> keys;
    accessor.VisitPrefix(accessor.ScopedKey("pdb::"),
                         [&keys](const std::string& key, SB::FileHandle) { keys.push_back(key); });
    std::vector<std::shared_ptr<PDBStructure>> loaded;
    std::vector<std::string> names;
    for (const std::string& key : keys)
    {
        const size_t colon = key.rfind(':');
        const std::string name = colon == std::string::npos ? key : key.substr(colon + 1);
        if (!IsPlainCacheName(name))
        {
            Print(1, "Skipping the structure key \"%s\": its name is no plain file name\n", key.c_str());
            continue;
        }
        // A structure this process has just cached is taken as it was written, not read back.
        std::shared_ptr<PDBStructure> structure = RecentStructures::Take(
            SB::FileSystem::GetAbsolutePath(StructureCacheName(name), SB::Location::ProgramData));
        if (structure == nullptr)
        {
            const std::string bytes = [&name]
            {
                SB::FileHandle file =
                    SB::FileSystem::OpenFile(StructureCacheName(name), SB::IFile::FILE_READ, SB::Location::ProgramData);
                return file.Valid() ? file.ReadWholeFile() : std::string();
            }();
            if (bytes.empty())
                continue;
            Print(0, "Deserializing %s. File size is %d", name.c_str(), int(bytes.size()));
            structure = std::make_shared<PDBStructure>();
            DecodeStructureCache(bytes.data(), bytes.size(), *structure);
        }
        loaded.push_back(std::move(structure));
        names.push_back(name);
    }

    std::vector<std::shared_ptr<PDBStructure>> old;
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        old.swap(m_structures);
        m_structures = std::move(loaded);
        ++m_structuresGeneration;
        m_names = std::move(names);
        m_placements.clear();
        m_interactionEnabled = ConfigManager::GetBoolVariable("enablePDBInteraction");
        m_spheresInScene = false;
        if (m_interactionEnabled)
            AddSpheresToScene();
        for (const std::shared_ptr<PDBStructure>& structure : m_structures)
            structure->selected = structure->hovered = false;
    }
    DropSpheres(old);
}

PDBManager::ProjectPlacement PDBManager::PlacementOf(BaseProject* project)
{
    ProjectPlacement placement;
    placement.mesh = MeshMatrix(project);
    const ITransformation* transformation = project != nullptr ? project->GetTransformation() : nullptr;
    if (transformation != nullptr)
    {
        placement.corrected = transformation->GetCorrectedTransform();
        placement.scale = transformation->GetScale();
    }
    return placement;
}

bool PDBManager::Update(GeometryRenderer* renderer, const ProjectPlacement& projectPlacement)
{
    ++m_updateCount;
    const bool on = ConfigManager::GetBoolVariable("enablePDBInteraction");
    m_chainColoring = ConfigManager::GetBoolVariable("pdbChainColoring");
    if (renderer == nullptr)
    {
        m_interactionEnabled = on;
        return on;
    }
    const glm::mat4 meshMatrix = projectPlacement.mesh;
    const float scale = projectPlacement.scale;
    const glm::mat4 placement = projectPlacement.corrected * meshMatrix;

    std::lock_guard<std::mutex> lock(*m_mutex);
    const BuildInputs inputs{m_structuresGeneration, meshMatrix, m_transform, m_chainColoring};
    if (!on && m_builtValid && m_builtFrom == inputs)
    {
        renderer->AppendSkeleton(*m_built);
        renderer->MarkPersistentSWC();
        m_interactionEnabled = on;
        return on;
    }
    // Built aside while interaction is off, to be appended again while nothing changes.
    GeometryRenderer* const shown = renderer;
    m_builtValid = false;
    if (!on)
    {
        if (m_built == nullptr)
            m_built = std::make_unique<GeometryRenderer>(0);
        m_built->Clear(false);
        renderer = m_built.get();
    }
    // Radii are drawn in the project's model space, which the renderer's placement scales; the
    // pick spheres stand in the room and take the placement's scale themselves.
    const float size = glm::length(glm::vec3(meshMatrix * m_transform * glm::vec4(DIAGONAL, DIAGONAL, DIAGONAL, 0.0f)));
    const auto addAtom = [&](const Atom& atom, float radius, const glm::ivec3& colour)
    { renderer->AddVertex(Position(meshMatrix, atom), radius, colour.r, colour.g, colour.b); };
    // A bond's end spheres close its stick; inside the opaque balls of both its atoms they
    // cannot show unless a clip plane cuts the balls open, and the renderer leaves them out
    // while none does.
    const auto drawBond = [&](const Bond& bond, bool insideBalls)
    {
        addAtom(bond.second, size * m_bondRadius, GetAtomColor(bond.second));
        addAtom(bond.first, size * m_bondRadius, GetAtomColor(bond.first));
        if (insideBalls)
            renderer->EndSWCEnclosed();
        else
            renderer->EndSWC();
    };
    // The dictionary lists a residue's bonds from both of their atoms; cache files written before
    // the readers kept each bond once hold both listings. A second listing, either way round, is
    // the first one's stick again: drawn, it would cost the rasteriser a second tube and win
    // only the pixels where its depth rounds a hair nearer.
    const auto sameEnd = [this](const Atom& a, const Atom& b)
    { return PlaceOf(a) == PlaceOf(b) && GetAtomColor(a) == GetAtomColor(b); };
    const auto drawnBefore = [&](const std::vector<Bond>& bonds, size_t index)
    {
        const Bond& bond = bonds[index];
        for (size_t i = 0; i < index; ++i)
            if ((sameEnd(bonds[i].first, bond.second) && sameEnd(bonds[i].second, bond.first)) ||
                (sameEnd(bonds[i].first, bond.first) && sameEnd(bonds[i].second, bond.second)))
                return true;
        return false;
    };
    const float bondRadius = size * m_bondRadius;
    const auto ballRadius = [&](const Atom& atom) { return size * atom.element.radius * m_atomScale; };
    // Every chain atom's ball, by place, with the largest radius drawn there: made for a
    // structure only when a bond end's own residue cannot tell (below).
    BallRadii balls;
    bool ballsMade = false;
    const auto insideBall = [&](const PDBStructure& structure, const Atom& atom)
    {
        if (!ballsMade)
        {
            size_t places = 0;
            for (const Chain& chain : structure.chains)
                places += chain.atoms.size();
            balls.Reset(places);
            for (const Chain& chain : structure.chains)
                for (const Atom& ball : chain.atoms)
                {
                    float& radius = balls[PlaceOf(ball)];
                    radius = std::max(radius, ballRadius(ball));
                }
            ballsMade = true;
        }
        return balls.Find(PlaceOf(atom)) > bondRadius;
    };
    // Whether the chain draws a ball for each of its residues' atoms, in order: then a bond
    // end whose own residue atom's ball is larger than the bond lies inside a ball, without a
    // look-up among all of the structure's balls (hundreds of thousands, in random order).
    const auto drawsItsResidues = [](const Chain& chain)
    {
        size_t next = 0;
        for (const Residue& residue : chain.residues)
            for (const Atom& atom : residue.atoms)
            {
                if (next >= chain.atoms.size() || !(PlaceOf(chain.atoms[next]) == PlaceOf(atom)) ||
                    std::bit_cast<uint32_t>(chain.atoms[next].element.radius) !=
                        std::bit_cast<uint32_t>(atom.element.radius))
                    return false;
                ++next;
            }
        return next == chain.atoms.size();
    };
    const auto insideOwnBall = [&](const Residue& residue, const Atom& end)
    {
        const BallPlace place = PlaceOf(end);
        for (const Atom& atom : residue.atoms)
            if (PlaceOf(atom) == place && ballRadius(atom) > bondRadius)
                return true;
        return false;
    };
    std::vector<Placement> placements;
    for (const std::shared_ptr<PDBStructure>& structure : m_structures)
    {
        // The pick spheres are made when interaction first needs them: a large structure
        // shown without it would otherwise carry a sphere and its handlers for every atom.
        if (on)
            MakeSpheres(structure);
        if (on && (structure->hovered || structure->selected))
        {
            const std::vector<Bond>& picked = structure->pickedResidue.bonds;
            for (size_t b = 0; b < picked.size(); ++b)
                if (!drawnBefore(picked, b))
                    drawBond(picked[b], false);
            for (const Atom& atom : structure->pickedResidue.atoms)
                addAtom(atom, ballRadius(atom) * HIGHLIGHT_SCALE, GetAtomColor(atom));
            const glm::ivec3 grey(BACKGROUND_GREY);
            for (const Chain& chain : structure->chains)
                for (const Atom& atom : chain.atoms)
                    addAtom(atom, ballRadius(atom) * BACKGROUND_SCALE, grey);
            renderer->EndSWCSpheres();
            renderer->MarkPersistentSWC();
            continue;
        }
        ballsMade = false;
        const auto inside = [&](const Residue* residue, const Atom& end)
        { return (residue != nullptr && insideOwnBall(*residue, end)) || insideBall(*structure, end); };
        for (const Chain& chain : structure->chains)
        {
            const bool ownBalls = drawsItsResidues(chain);
            for (const Residue& residue : chain.residues)
            {
                const Residue* own = ownBalls ? &residue : nullptr;
                for (size_t b = 0; b < residue.bonds.size(); ++b)
                {
                    const Bond& bond = residue.bonds[b];
                    if (!drawnBefore(residue.bonds, b))
                        drawBond(bond, inside(own, bond.first) && inside(own, bond.second));
                }
                // The spheres are only hit-tested while they stand in the scene.
                if (on)
                    for (const Atom& atom : residue.atoms)
                        if (atom.pickObject != nullptr)
                        {
                            glm::mat4 matrix = placement;
                            matrix[3] = placement * glm::vec4(atom.x, atom.y, atom.z, 1.0f);
                            placements.push_back(
                                {atom.pickObject, matrix, atom.element.radius * 4.0f * size * scale * m_atomScale});
                        }
            }
            for (const Atom& atom : chain.atoms)
                addAtom(atom, ballRadius(atom), GetAtomColor(atom));
            renderer->EndSWCSpheres();
        }
        for (const Bond& bond : structure->bonds)
            drawBond(bond, inside(nullptr, bond.first) && inside(nullptr, bond.second));
        renderer->MarkPersistentSWC();
    }
    if (on)
        m_placements = std::move(placements);
    else
    {
        shown->AppendSkeleton(*m_built);
        shown->MarkPersistentSWC();
        m_builtFrom = inputs;
        m_builtValid = true;
    }
    m_interactionEnabled = on;
    return on;
}

void PDBManager::UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project)
{
    ++m_synchronousUpdateCount;
    ObjectScene* scene = m_core != nullptr ? m_core->GetObjectScene() : nullptr;
    std::vector<Placement> placements;
    struct Label
    {
        std::string text;
        glm::vec3 position;
    };
    std::vector<Label> labels;
    const bool on = m_interactionEnabled;
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        if (!on && m_spheresInScene)
        {
            if (scene != nullptr)
                scene->ClearLayer(LAYER);
            m_spheresInScene = false;
        }
        else if (on && !m_spheresInScene)
        {
            AddSpheresToScene();
        }
        placements.swap(m_placements);
        if (on)
        {
            const glm::mat4 meshMatrix = MeshMatrix(project);
            for (const std::shared_ptr<PDBStructure>& structure : m_structures)
                if ((structure->hovered || structure->selected) && !structure->label.empty())
                    labels.push_back({structure->label, Position(meshMatrix, structure->pickedAtom)});
        }
    }
    for (const Placement& placement : placements)
    {
        placement.sphere->SetTransformation(placement.matrix);
        if (auto* point = dynamic_cast<InteractivePoint*>(placement.sphere.get()))
            point->SetRadius(placement.radius);
    }
    LabelTextureFactory* factory = m_core != nullptr ? m_core->GetLabelTextureFactory() : nullptr;
    if (renderer == nullptr || factory == nullptr)
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const int32_t font = engine.GetFontStyle("ScaleBar");
    for (Label& label : labels)
    {
        const glm::ivec2 size = engine.MeasureText(label.text, glm::ivec4(255), font);
        const SB::TexturePtr texture =
            factory->GetLabel(label.text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, size, true);
        label.position.z += float(size.y) * 0.05f;
        renderer->AddVertex(label.position, LABEL_SIZE, 200, 200, 0, 255);
        renderer->SetTexture(texture, size, size / 2);
        renderer->EndBillboards();
    }
}
