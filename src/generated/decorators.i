// The reader decorators as classes of their own: a script builds one over shared reader
// handles (`IReaderPtr`, from DataProvider_GetReader) and reads converted blocks from it; a
// decorator proxy also stands wherever a reader is wanted. `Operator` is their common base.

%{
#include "foundation/voxels/readerdecorators.h"
using Operator = ReaderDecorator;
%}

#ifdef SWIGPYTHON
// A decorator over a handle that holds no reader would call through a null source at its
// first read: such a handle is refused when the decorator is built.
%typemap(check, noblock=1) IReaderPtr {
  if (!static_cast<IReaderPtr &>($1)) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum of type 'IReaderPtr' holds no reader");
  }
}
#endif

#ifdef SWIGCSHARP
// The front end reaches a decorator only for its own reads and its converted type or
// channels; it hands sources on as providers, never a decorator as a reader.
#define LV_DECORATOR_BASE
#else
#define LV_DECORATOR_BASE : public Operator
%nodefaultctor Operator;
class Operator : public IReader {
public:
    virtual ~Operator();
    virtual glm::ivec3 GetSize() const;
    virtual int GetFrameCount() const;
    virtual ProjectIO::DataType GetDataType() const;
    virtual ProjectIO::Channels GetChannelsCount() const;
    virtual bool HasSupportOfArbitraryReads() const;
};
#endif

class LinearTransform LV_DECORATOR_BASE {
public:
    LinearTransform(IReaderPtr input, float scale, float offset);
    ~LinearTransform();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

// The three element-type converters.
%define LV_CONVERTER(C)
class C LV_DECORATOR_BASE {
public:
    C(IReaderPtr input);
    ~C();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::DataType GetDataType() const;
};
%enddef
LV_CONVERTER(ConvertorTo8Bit)
LV_CONVERTER(ConverterTo16Bit)
LV_CONVERTER(ConverterToFloat)

class ChannelCombiner2 LV_DECORATOR_BASE {
public:
    ChannelCombiner2(IReaderPtr first, IReaderPtr second);
    ~ChannelCombiner2();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ChannelCombiner3 LV_DECORATOR_BASE {
public:
    ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third);
    ~ChannelCombiner3();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ChannelCombiner4 LV_DECORATOR_BASE {
public:
    ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth);
    ~ChannelCombiner4();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ChannelExtracter LV_DECORATOR_BASE {
public:
    ChannelExtracter(IReaderPtr input, int channel);
    ~ChannelExtracter();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
    virtual ProjectIO::Channels GetChannelsCount() const;
};

class ColorInverse LV_DECORATOR_BASE {
public:
    ColorInverse(IReaderPtr input);
    ~ColorInverse();
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame);
};

%clear IReaderPtr;
