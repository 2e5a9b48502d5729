// DICOM inspection: the header record of one file with the reads of its raw pixel bytes, and
// the series reader that reads whole planes. The record's offset and size are 64-bit in the
// engine and cross as unsigned 32-bit values: for scripts one beyond that range is refused,
// never cut; the front end reads it as its largest size, as every size it is given.

%{
#include <limits>
#include "foundation/voxels/dicomreader.h"

#ifdef SWIGPYTHON
// The record's 64-bit offset and size as the module's 32-bit fields.
static uint32_t LumivoxNarrowed(uint64_t value, const char* field)
{
    if (value > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument(std::string(field) + " does not fit 32 bits");
    return static_cast<uint32_t>(value);
}
static uint32_t DICOMFileInfo_m_iOffsetToData_get(DICOMFileInfo* info) { return LumivoxNarrowed(info->m_iOffsetToData, "m_iOffsetToData"); }
static void DICOMFileInfo_m_iOffsetToData_set(DICOMFileInfo* info, uint32_t value) { info->m_iOffsetToData = value; }
static uint32_t DICOMFileInfo_m_iDataSize_get(DICOMFileInfo* info) { return LumivoxNarrowed(info->m_iDataSize, "m_iDataSize"); }
static void DICOMFileInfo_m_iDataSize_set(DICOMFileInfo* info, uint32_t value) { info->m_iDataSize = value; }
#endif
%}

#ifdef SWIGPYTHON
// A vector field refers into its record: the vector keeps the record alive.
%typemap(ret, noblock=1) glm::vec3 *m_fvPatientPosition, glm::ivec3 *m_ivSize, glm::vec3 *m_fvfAspect {
  if ($result && $result != Py_None) PyObject_SetAttrString($result, "__swig_container", $self);
}
#endif

// The record's own lists and decoding details stay inside the engine.
class DICOMFileInfo {
public:
    DICOMFileInfo();
    DICOMFileInfo(std::string const & path);
    ~DICOMFileInfo();
    bool GetJ2kData(std::vector< uint8_t > & buffer) const;
    bool GetData(std::vector< uint8_t > & buffer) const;
    void SetOffsetToData(uint32_t offset);
#ifdef SWIGCSHARP
    size_t GetOffsetToData() const;
    size_t GetDataSize() const;
#else
    uint64_t GetOffsetToData() const;
    uint64_t GetDataSize() const;
#endif

    bool m_bSigned;
    float m_fBias;
    float m_fScale;
    float m_fWindowWidth;
    float m_fWindowCenter;
    float m_fSliceLocation;
    int m_iComponentCount;
    int m_iSeries;
    glm::vec3 m_fvPatientPosition;
    glm::ivec3 m_ivSize;
    glm::vec3 m_fvfAspect;
    int m_iAllocated;
    int m_iStored;
    int m_iPlanarConfig;
    bool m_bIsBigEndian;
    bool m_bIsJPEGEncoded;
    bool m_isJ2K;
    std::string m_strAcquDate;
    std::string m_strAcquTime;
    std::string m_strModality;
    std::string m_strDesc;
    std::string m_strFileName;
    int m_iImageIndex;
    bool m_hasImageIndex;
#ifdef SWIGCSHARP
    size_t m_iOffsetToData;
    size_t m_iDataSize;
#endif
};

%extend DICOMFileInfo {
#ifdef SWIGPYTHON
    uint32_t m_iOffsetToData;
    uint32_t m_iDataSize;
#endif
    // count bytes from start (relative to the pixel data) into the list, which grows to the
    // count when it is shorter. A range reaching past the pixel data would hand over the bytes
    // of whatever follows them in the file: it reads nothing and gives false.
    bool GetData(std::vector< uint8_t > & buffer, uint32_t count, uint32_t start) const {
        const uint64_t size = $self->GetDataSize();
        if (start > size || count > size - start)
            return false;
        if (buffer.size() < count)
            buffer.resize(count);
        return $self->GetData(buffer.data(), count, start);
    }
}

#ifdef SWIGPYTHON
LV_NONEMPTY_PATHS
#endif
class DICOMReader : public IReader {
public:
#ifdef SWIGCSHARP
    // One decoded image's layout and voxels. A new one holds no voxel buffer (m_pData null); the
    // engine zeroes the layout fields, which the front end sets before use.
    struct Description {
        Description();
        ~Description();
        int m_dataType;
        int m_channels;
        int m_width;
        int m_height;
        int m_depth;
        int m_bitDepth;
        uint16_t m_colorchannels;
        uint8_t *m_pData;
    };
#endif
    DICOMReader();
    ~DICOMReader();
    static void RegisterDecoderCodecs();
    static void CleanupDecoderCodecs();
    void OpenFiles(std::vector< std::string > const & paths);
    bool GetDICOMFileInfo(std::string const & path, DICOMFileInfo & info);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
    virtual glm::vec3 GetVoxelDimensions();
};
%clear std::vector< std::string > const & paths;
