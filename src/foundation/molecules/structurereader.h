#pragma once
// StructureReader is the base of the structure file readers (PDBReader, MMCIFReader): one
// object per load turns one file into a PDBStructure and keeps it until it parses again or is
// destroyed. The base gives every atom its element row, supplies the bonds inside each residue
// from the HET dictionary, and publishes the parse's progress and takes its cancellation.
//
// The HET dictionary is two resources, "het_dictionary_header" (12-byte records sorted by
// residue name: 3 name bytes, 1 unused, uint32 offset, uint32 atom entry count) and
// "het_dictionary" (per atom entry: 4 name bytes, uint8 n, n bonded names of 4 bytes). The first
// reader of the process loads both whole; they stay, read-only and shared, until the process
// ends. Missing or empty resources make every residue "not found" (no bonds, one log line).
//
// Residues are completed (given their bonds) once each, after the whole file has been placed,
// so a chain that is left and resumed later gets neither doubled nor missing bonds.
//
// Thread safety: Parse runs on its caller's thread. Cancel and GetProgress may be called from
// any other thread while it runs; the structure belongs to the parsing thread until Parse
// has returned.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/molecules/pdbstructure.h"

class StructureReader
{
public:
    // One record of the dictionary's header.
    struct ResidueTemplate
    {
        char name[3];
        uint32_t offset;
        uint32_t count;
    };

    StructureReader();
    virtual ~StructureReader();
    StructureReader(const StructureReader&) = delete;
    StructureReader& operator=(const StructureReader&) = delete;

    // Reads the file; returns the structure (owned by the reader) or null after a failure,
    // which the reader reports in a notification (and keeps, GetError), or a cancellation.
    virtual PDBStructure* Parse(const std::string& path) = 0;
    PDBStructure* GetStructure() const { return m_structure.get(); }
    // Why the last parse failed, as its notification said it (the file and the line or the
    // parser's reason); empty after a parse that succeeded or was cancelled. Parsing thread.
    const std::string& GetError() const { return m_error; }

    // Copies the element table's row for the two characters into the atom's element part.
    static void LookupElement(Atom& atom, char c0, char c1);
    // The dictionary's record of a residue name (3 characters), or null; found ones are
    // remembered per reader.
    const ResidueTemplate* FindResidueTemplate(const char* name);
    // Appends the residue's bonds from the dictionary, each once: the dictionary lists a bond
    // under both of its atoms.
    void CompleteResidue(Residue& residue);

    // Percentage 0 to 100 of the current parse; any thread.
    int32_t GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
    // Asks the running parse to stop; it then returns null. Any thread; stays set.
    void Cancel() { m_cancelRequested.exchange(true); }
    bool IsCancelled() const { return m_cancelRequested.load(std::memory_order_relaxed); }

protected:
    // Starts a new, empty structure (the previous one is destroyed) and clears the error.
    PDBStructure& NewStructure();
    // Keeps the failure's text (GetError) and shows it in a notification.
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetProgress(int32_t percent) { m_progress.store(percent, std::memory_order_relaxed); }
    // Completes every residue of the structure once, unless cancelled; then drops the bonds the
    // file listed that a residue's dictionary bonds already hold, so that each bond is stored
    // once whatever lists it.
    void CompleteAllResidues();
    // Appends an atom to the structure: to the chain at index current when the first idLength
    // characters of its id match the atom's, else to the first chain that matches, else to a
    // new chain (which becomes current); within it to the last residue when the number,
    // insertion code and residue name agree, or to the residue of that name among the last
    // residues of the same number and insertion code (the other identity of a
    // microheterogeneous residue, whose atoms may alternate with its own), else to a new
    // residue. The atom goes into the residue's and the chain's atom lists. current is SIZE_MAX
    // while no chain is current.
    // Chains and residues are made at once, but the atoms wait until FinishPlacement, which
    // gives every atom list its final size in one allocation: until then the chains' and
    // residues' atom lists lack the atoms placed since the last FinishPlacement.
    // A chain is told by the whole id given as key where the file's ids are longer than the
    // record holds (mmCIF's label_asym_id "AAA" and "AAB" are two chains, both recorded "AA").
    void PlaceAtom(const Atom& atom, size_t idLength, size_t& current, std::string_view key = {});
    // The index of the chain placed under the key (as PlaceAtom takes it), or SIZE_MAX.
    size_t FindChain(std::string_view key) const;
    // The atoms placed from now on belong to the file's next model: none joins a residue of an
    // earlier model, though a model's chains continue the chains of the first.
    void StartModel() { ++m_model; }
    // Room for this many atoms to come, so that the waiting atoms are not moved as they grow.
    void ReservePlacement(size_t atoms) { m_placed.reserve(atoms); }
    // Moves the atoms placed so far into their chains' and residues' lists, in file order.
    void FinishPlacement();

    std::unique_ptr<PDBStructure> m_structure;
    std::string m_error;

private:
    std::map<std::string, const ResidueTemplate*> m_residueCache;
    // The bonds CompleteResidue found last, as positions in the residue's atom list, and the
    // dictionary record and atom names they were found for.
    std::vector<std::pair<uint32_t, uint32_t>> m_pairs;
    const ResidueTemplate* m_lastTemplate = nullptr;
    std::vector<std::array<char, 4>> m_lastNames;
    // The atoms placed since the last FinishPlacement, and the chain and residue (indexes)
    // each goes to.
    struct Placement
    {
        uint32_t chain;
        uint32_t residue;
    };
    // The key of each chain of the structure, in order.
    std::vector<std::string> m_chainKeys;
    std::vector<Atom> m_placed;
    std::vector<Placement> m_placements;
    uint32_t m_model = 0;
    std::atomic<int32_t> m_progress{0};
    std::atomic<bool> m_cancelRequested{false};
};
