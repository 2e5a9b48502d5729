#pragma once
// OlympusLibrary is our own interface over the calls the Olympus reader makes of the vendor's
// closed image-data access library, which is not part of this build. A backend implements
// it: the default one opens nothing and logs that the library is missing; tests install a
// scripted one. OpenOlympus (readerfactory.h) can open files only while a backend other than
// the default is installed.
//
// The library presents an open file as groups, each with levels, each with areas; an area
// has named properties (read in two calls: the number of values, then the values) and hands
// out one image per image channel and frame position, whose pixels (rows of one channel's
// samples, packed) are fetched for a rectangle, again in two calls (the size, then the bytes).
// Every call returns 0 on success.
//
// Thread safety: the reader makes every call of every reader under one process-wide lock, so
// a backend is never entered by two threads at once. Installing a backend must not race with
// readers being created; a reader keeps the backend it was created with.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One property value: an integer, a pair of integers, a real number or a text, as the value
// name says.
struct OlympusValue
{
    int32_t integer = 0;
    int32_t second = 0;
    double number = 0.0;
    std::u16string text;
};

// A key that selects one entry of a property (for example "channelId" = an id).
struct OlympusKey
{
    std::u16string name;
    std::u16string value;
};

struct OlympusFrameAxis
{
    enum Kind : int32_t
    {
        Time = 0,
        Z = 1,
        Lambda = 2,
    };
    Kind kind = Time;
    int64_t index = 0;

    bool operator==(const OlympusFrameAxis& other) const { return kind == other.kind && index == other.index; }
};

struct OlympusRect
{
    int64_t x = 0, y = 0, width = 0, height = 0;
};

class OlympusLibrary
{
public:
    using Handle = void*;

    virtual ~OlympusLibrary();

    virtual int Initialize(int flags) = 0;
    virtual void Terminate() = 0;
    virtual int GetAccessor(const std::u16string& path, Handle* accessor) = 0;
    virtual int Connect(Handle accessor) = 0;
    virtual int Disconnect(Handle accessor) = 0;
    virtual int ReleaseAccessor(Handle* accessor) = 0;
    virtual int Open(Handle accessor, const std::u16string& path, int mode, Handle* file) = 0;
    virtual int Close(Handle accessor, Handle file) = 0;
    virtual int GetNumOfGroups(Handle accessor, Handle file, int* count) = 0;
    virtual int GetGroup(Handle accessor, Handle file, int index, Handle* group) = 0;
    virtual int ReleaseGroup(Handle accessor, Handle group) = 0;
    virtual int GetNumOfLevels(Handle accessor, Handle group, int* count) = 0;
    virtual int GetNumOfArea(Handle accessor, Handle group, int level, int* count) = 0;
    virtual int GetArea(Handle accessor, Handle group, int level, int index, Handle* area) = 0;
    virtual int ReleaseArea(Handle accessor, Handle area) = 0;
    virtual int GetAreaProperty(Handle accessor, Handle area, const std::u16string& name,
                                const std::vector<OlympusKey>& keys, Handle* property) = 0;
    // With null values: the count only. Otherwise up to capacity values and their count.
    virtual int GetPropertyValue(Handle accessor, Handle property, const std::u16string& name, OlympusValue* values,
                                 int capacity, int* count) = 0;
    virtual int ReleaseProperty(Handle accessor, Handle property) = 0;
    virtual int GetLUT(Handle accessor, Handle area, const std::u16string& channelId, int32_t* red, int32_t* green,
                       int32_t* blue, int capacity, int* count) = 0;
    // A null image when there is no such image.
    virtual int GetImage(Handle accessor, Handle area, const std::u16string& channelId, const OlympusFrameAxis* axes,
                         int axisCount, Handle* image) = 0;
    // With a null buffer: the body's size only. Otherwise the body's bytes, at most bufferSize.
    virtual int GetImageBody(Handle accessor, Handle image, const OlympusRect& rectangle, uint8_t* buffer,
                             uint64_t bufferSize, uint64_t* size) = 0;
    virtual int ReleaseImage(Handle accessor, Handle image) = 0;
};

// The installed backend (never null: the default one when none is installed).
std::shared_ptr<OlympusLibrary> GetOlympusLibrary();
// Installs a backend; null restores the default. Registers or removes the Olympus openers.
void InstallOlympusLibrary(std::shared_ptr<OlympusLibrary> library);
