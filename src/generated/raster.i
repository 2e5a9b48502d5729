class MemoryReservation;

#ifdef SWIGCSHARP
// A row address reaches the front end as a plain address (IntPtr), which it reads and writes
// with its own marshalling.
%apply void *VOID_INT_PTR { void *GetScanLinePtr };
#endif

// The voxel block. Declared in the form scripts see: the prototypes and argument types
// below are what the module's messages name.
class Raster {
public:
    enum DataType {
        R8 = 0, R16 = 1, R32 = 2, RG8 = 3, RG16 = 4, RG32 = 5, RGB8 = 6, RGB16 = 7, RGB32 = 8,
        RGBA8 = 9, RGBA16 = 10, RGBA32 = 11, RF = 12, RGF = 13, RGBF = 14, RGBAF = 15,
        RHF = 16, RGHF = 17, RGBHF = 18, RGBAHF = 19
    };

    Raster();
    ~Raster();

#ifdef SWIGCSHARP
    // The front end's sizes are 32-bit: byte counts saturate like every size it is handed,
    // row sizes are the 32-bit products it indexes with.
    size_t GetBytesPerVoxel() const;
    static size_t GetBytesPerVoxel(Raster::DataType type);
#else
    uint64_t GetBytesPerVoxel() const;
    static uint64_t GetBytesPerVoxel(Raster::DataType type);
#endif
    bool Valid() const;
    glm::ivec3 GetSize() const;
#ifdef SWIGCSHARP
    size_t GetDataSize() const;
    int GetScanLineSizeAligned() const;
    int GetScanLineSize() const;
#else
    uint64_t GetDataSize() const;
    uint64_t GetScanLineSizeAligned() const;
    uint64_t GetScanLineSize() const;
#endif
    void SetDataType(Raster::DataType type);
    Raster::DataType GetDataType() const;

    static Raster ConstructEmpty(Raster::DataType type, glm::ivec3 size);
    static Raster ConstructEmpty(Raster const & other);
    static Raster ConstructEmptyFileMapped(Raster::DataType type, glm::ivec3 size, std::string const & path);

    void *GetScanLinePtr(int y, int z, bool aligned = true);
    void const *GetScanLinePtr(int y, int z, bool aligned = true) const;

    void Place(Raster const r, glm::ivec3 position);
    void PlaceResized(Raster const r, glm::ivec3 position, glm::ivec3 size);
    Raster Crop(glm::ivec3 position, glm::ivec3 size) const;
    Raster DownSample2X(glm::ivec3 const & edge = glm::ivec3(0), bool mostFrequent = false) const;

    static glm::ivec3 GetMask(int child);
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    Raster ExtractChannel(int channel) const;
    Raster Inverse() const;
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    Raster ConvertToR16Bit(int channel) const;
    Raster LinearTransform(float scale, float offset) const;
    Raster MirrorY();
    Raster Resize(glm::ivec3 const & size, bool aligned = true);
    void Clear(glm::ivec3 position, glm::ivec3 size);
    void Export(std::string path) const;
    void Import(std::string path);
    void AssignMemoryReservation(MemoryReservation reservation);
#ifdef SWIGCSHARP
    size_t size() const;
#else
    uint64_t size() const;
#endif
};

// The engine adopts an array buffer; scripts hold no such pointer (no function returns one),
// so this only keeps the function's form.
%extend Raster {
    static Raster ConstructFromData(Raster::DataType type, glm::ivec3 size, std::shared_ptr< uint8_t > data) {
        return Raster::ConstructFromData(type, size, std::shared_ptr<uint8_t[]>(data, data.get()));
    }
}
