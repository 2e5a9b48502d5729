#pragma once
// The installed backend of a vendor library (the ND2 SDK, the Olympus library): the default,
// which opens nothing, until a real one is installed. Installing a real backend registers the
// format's openers; removing it (null) restores the default and removes them, so the open
// function reports the format as not supported.
//
// Thread safety: Get and Install may run on any thread; the backend is swapped under a lock.

#include <memory>
#include <mutex>
#include <utility>

#include "foundation/voxels/readerfactory.h"

template <typename Library, typename Missing> class VendorBackend
{
public:
    std::shared_ptr<Library> Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_library;
    }

    void Install(std::shared_ptr<Library> library, ReaderFormat format, ReaderOpeners openers)
    {
        const bool present = static_cast<bool>(library);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_library = present ? std::move(library) : std::make_shared<Missing>();
        }
        RegisterReaderFormat(format, present ? std::move(openers) : ReaderOpeners{});
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Library> m_library = std::make_shared<Missing>();
};
