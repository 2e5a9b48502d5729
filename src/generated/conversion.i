// The conversion driver that fills a project from a data provider.

#ifdef SWIGPYTHON
// Free memory and the largest block are answered without a driver too: None as the object
// asks a neutral driver of the module's own (kept for the life of the process). The RAM
// limit is the project's: a closed one is refused.
%typemap(check, noblock=1) ConversionDriver const *self {
  if (!$1) {
    if (std::string_view("$symname") != "ConversionDriver_GetFreeRAM" && std::string_view("$symname") != "ConversionDriver_GetMaxBlockSize") {
      %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
    }
    static ConversionDriver *neutral = new ConversionDriver();
    $1 = neutral;
  }
  if (LumivoxBindings::DriverMethodUsesOutput("$symname") && $1->GetOutput().IsClosed()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the project is closed");
  }
}

// An operation on the project of a driver is refused when that project was closed
// (ValueError) or, for a write, when another process holds it open (PermissionError): the
// driver would convert into nothing, or over the holder's work.
%typemap(check, noblock=1) ConversionDriver *self {
  if (!$1 && !LumivoxSelfMayBeNone("$symname")) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if ($1 && LumivoxBindings::DriverMethodUsesOutput("$symname")) {
    const ProjectIO::Project lumivoxOutput = $1->GetOutput();
    if (lumivoxOutput.IsClosed()) {
      SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the project is closed");
    }
    if (LumivoxBindings::DriverMethodWritesOutput("$symname") && lumivoxOutput.IsReadOnly()) {
      LumivoxRefuseReadOnly(lumivoxOutput, "$symname");
      SWIG_fail;
    }
  }
}

// A closed project is no output.
%typemap(check, noblock=1) ProjectIO::Project output {
  if (static_cast<const ProjectIO::Project&>($1).IsClosed()) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', the project is closed");
  }
}
#endif

#ifdef SWIGCSHARP
// The same refusals for the front end: a closed project (InvalidOperationException "the
// project is closed", also as the output given), a write to a project another process holds
// open (InvalidOperationException with the reason).
%typemap(check, canthrow=1, noblock=1) ConversionDriver *self, ConversionDriver const *self {
  if ($1 && LumivoxBindings::DriverMethodUsesOutput("$symname")) {
    const ProjectIO::Project lumivoxOutput = $1->GetOutput();
    if (lumivoxOutput.IsClosed()) {
      SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException, "the project is closed");
      return $null;
    }
    if (LumivoxBindings::DriverMethodWritesOutput("$symname") && lumivoxOutput.IsReadOnly()) {
      SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException, LumivoxBindings::ReadOnlyRefusal(lumivoxOutput).c_str());
      return $null;
    }
  }
}

%typemap(check, canthrow=1, noblock=1) ProjectIO::Project output {
  if (static_cast<const ProjectIO::Project&>($1).IsClosed()) {
    SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException, "the project is closed");
    return $null;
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
%clear ConversionDriver *self;
%clear ProjectIO::Project output;
