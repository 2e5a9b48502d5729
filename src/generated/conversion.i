// The conversion driver that fills a project from a data provider.

#ifdef SWIGPYTHON
// Free memory and the largest block are answered without a driver too: None as the object
// asks a neutral driver of the module's own (kept for the life of the process).
%typemap(check, noblock=1) ConversionDriver const *self {
  if (!$1) {
    if (std::string_view("$symname") != "ConversionDriver_GetFreeRAM" && std::string_view("$symname") != "ConversionDriver_GetMaxBlockSize") {
      %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
    }
    static ConversionDriver *neutral = new ConversionDriver();
    $1 = neutral;
  }
}
#endif

// The copy form with the mode flag: a copy made without one sets the shared flag to false.
class ConversionDriver {
public:
    ConversionDriver(bool majority = false);
    ~ConversionDriver();
    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);
    void Start();
    void StartAsynchronous();
    void AddTimepoint();
    void AddImageFragment(Raster const & fragment, glm::mat4 const & transform, int frame);
    float GetPercentage() const;
    float GetElapsedTime() const;
    float GetRemainingTime() const;
#ifdef SWIGCSHARP
    // Memory figures cross as the front end's 32-bit sizes: a budget beyond them reads as the
    // largest one, never as its low bits.
    size_t GetMinimalNeededRAM() const;
    size_t GetFreeRAM() const;
    size_t GetRAMLimit() const;
    void SetRAMLimit(size_t bytes);
    size_t GetMaxBlockSize() const;
#else
    std::string GetError() const;
    uint64_t GetMinimalNeededRAM() const;
    uint64_t GetFreeRAM() const;
    uint64_t GetRAMLimit() const;
    void SetRAMLimit(size_t bytes);
    uint64_t GetMaxBlockSize() const;
    void SetMaxBlockSize(uint64_t voxels);
#endif
};
%extend ConversionDriver {
    ConversionDriver(ConversionDriver const & other, bool majority = false) {
        return new ConversionDriver(other, majority);
    }
}
%clear ConversionDriver const *self;
