// The format readers the front end builds and opens itself, beside the shared ones.

%{
#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/nd2reader.h"
#include "foundation/voxels/olympusreader.h"
#include "foundation/voxels/projectextractorreader.h"
%}

// ---------------------------------------------------------------------------------------
// Format readers. Each is deleted through the reader interface's virtual destructor, and the
// front end hands them on as IReader handles.

// The readers implement every operation of the reader interface; only their constructors
// are declared here.
%feature("notabstract") EmptyReader;
%feature("notabstract") CZIReader;
%feature("notabstract") LIFReader;
%feature("notabstract") BossDBReader;
%feature("notabstract") Nd2Reader;
%feature("notabstract") OlympusReader;
%feature("notabstract") CombinedVolumeReader;
%feature("notabstract") ProjectExtractorReader;

class EmptyReader : public IReader {
public:
    EmptyReader();
    EmptyReader(glm::ivec3 const & size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames);
    virtual ~EmptyReader();
};

class CZIReader : public IReader {
public:
    CZIReader();
    virtual ~CZIReader();
};

class LIFReader : public IReader {
public:
    LIFReader();
    virtual ~LIFReader();
};

class BossDBReader : public IReader {
public:
    BossDBReader();
    virtual ~BossDBReader();
};

class Nd2Reader : public IReader {
public:
    Nd2Reader();
    virtual ~Nd2Reader();
};

class OlympusReader : public IReader {
public:
    OlympusReader();
    virtual ~OlympusReader();
};

// Over the Core's open projects; the reader keeps the pointer, it does not own the Core.
class CombinedVolumeReader : public IReader {
public:
    CombinedVolumeReader(Core* core);
    virtual ~CombinedVolumeReader();
};

// Over the Core's main project; the reader keeps the pointer, it does not own the Core.
class ProjectExtractorReader : public IReader {
public:
    ProjectExtractorReader(Core* core);
    virtual ~ProjectExtractorReader();
};

// The registration driver over its default backend.
class ElastixRegistration {
public:
    ElastixRegistration();
    ~ElastixRegistration();
};

