#include "foundation/molecules/recentstructures.h"

#include <sys/stat.h>

#include <mutex>

#include "foundation/molecules/pdbstructure.h"

namespace
{

// What tells a cache file apart from one written in its place later: each write is renamed
// into place, so a new file is a new inode, and a reused inode number still has to match the
// size and the modification time.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

bool StampOf(const std::filesystem::path& file, FileStamp& stamp)
{
    struct stat status;
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    stamp = {status.st_dev, status.st_ino, status.st_size, int64_t(status.st_mtim.tv_sec),
             int64_t(status.st_mtim.tv_nsec)};
    return true;
}

// The fields the cache file does not hold, as decoding leaves them.
void AsCached(Atom& atom)
{
    atom.residueName[3] = ' ';
    atom.pickObject.reset();
}

void AsCached(std::vector<Bond>& bonds)
{
    for (Bond& bond : bonds)
    {
        AsCached(bond.first);
        AsCached(bond.second);
    }
}

void AsCached(PDBStructure& structure)
{
    for (Chain& chain : structure.chains)
    {
        for (Atom& atom : chain.atoms)
            AsCached(atom);
        for (Residue& residue : chain.residues)
        {
            for (Atom& atom : residue.atoms)
                AsCached(atom);
            AsCached(residue.bonds);
        }
    }
    AsCached(structure.bonds);
    structure.pickedAtom = Atom();
    structure.pickedResidue = Residue();
    structure.selected = false;
    structure.hovered = false;
    structure.label.clear();
}

struct Kept
{
    std::mutex mutex;
    std::filesystem::path file;
    FileStamp stamp;
    std::shared_ptr<PDBStructure> structure;
};

Kept& GetKept()
{
    static Kept kept;
    return kept;
}

} // namespace

namespace RecentStructures
{

void Keep(const std::filesystem::path& cacheFile, std::shared_ptr<PDBStructure> structure)
{
    FileStamp stamp;
    const bool known = structure != nullptr && StampOf(cacheFile, stamp);
    if (known)
        AsCached(*structure);
    std::shared_ptr<PDBStructure> dropped;
    Kept& kept = GetKept();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        dropped = std::move(kept.structure);
        kept.structure = known ? std::move(structure) : nullptr;
        kept.file = known ? cacheFile : std::filesystem::path();
        kept.stamp = stamp;
    }
    // A large structure is freed outside the lock.
    dropped.reset();
}

std::shared_ptr<PDBStructure> Take(const std::filesystem::path& cacheFile)
{
    FileStamp stamp;
    const bool known = StampOf(cacheFile, stamp);
    std::shared_ptr<PDBStructure> structure;
    FileStamp written;
    Kept& kept = GetKept();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.structure == nullptr || kept.file != cacheFile)
            return nullptr;
        // Given up either way: a file written over since makes the kept structure stale.
        structure = std::move(kept.structure);
        written = kept.stamp;
        kept.file.clear();
    }
    // A stale structure is freed outside the lock.
    if (!known || !(written == stamp))
        structure.reset();
    return structure;
}

} // namespace RecentStructures
