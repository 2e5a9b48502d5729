/*
 * Wraps voxel readers so that each block is transformed at the moment it is read, with no
 * converted copy of the whole volume. The free functions at the end take the readers out of their
 * providers, wrap them in a decorator and return that in a new provider. The base class forwards
 * questions to its first input, and a subclass overrides ReadBlock plus the data type or channel
 * count that its transform changes. Combiners therefore take size, frame count and data type from
 * their first input alone. Decorators can be nested, and the innermost one works first.
 */
#include "foundation/voxels/readerdecorators.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/voxels/dataprovider.h"

namespace
{

// The enumerators' numeric values serve as the counts, so a one-channel and a three-channel input
// give 4. The list holds pointers because an initializer list would copy the reader handles
// themselves.
ProjectIO::Channels Sum(std::initializer_list<const IReaderPtr*> inputs)
{
    int count = 0;
    for (const IReaderPtr* input : inputs)
        count += static_cast<int>((*input)->GetChannelsCount());
    return static_cast<ProjectIO::Channels>(count);
}

// A provider of a decorator over the readers of the given providers; not Valid when any of
// them holds no reader (a decorator over null would fail on its first question).
template <class Decorator, class... Extra>
DataProvider Decorate(std::initializer_list<DataProvider*> inputs, Extra... extra)
{
    std::vector<IReaderPtr> readers;
    for (DataProvider* input : inputs)
    {
        if (!input->Valid())
            return DataProvider();
        // Input order is kept: readers[0] becomes the decorator's m_input, the one the base class
        // questions.
        readers.push_back(input->GetReader());
    }
    // The constructor is chosen at compile time. Extra arguments go with a single reader;
    // otherwise the first reader count that the decorator accepts wins, so ChannelCombiner3 fails
    // the tests for one and two and takes the third branch. The caller must list as many providers
    // as that constructor takes, because the indexing is not checked.
    if constexpr (sizeof...(Extra) > 0)
        return DataProvider(std::make_shared<Decorator>(readers[0], extra...));
    else if constexpr (std::is_constructible_v<Decorator, IReaderPtr>)
        return DataProvider(std::make_shared<Decorator>(readers[0]));
    else if constexpr (std::is_constructible_v<Decorator, IReaderPtr, IReaderPtr>)
        return DataProvider(std::make_shared<Decorator>(readers[0], readers[1]));
    else if constexpr (std::is_constructible_v<Decorator, IReaderPtr, IReaderPtr, IReaderPtr>)
        return DataProvider(std::make_shared<Decorator>(readers[0], readers[1], readers[2]));
    else
        return DataProvider(std::make_shared<Decorator>(readers[0], readers[1], readers[2], readers[3]));
}

} // namespace

// The input must not be null, since the forwarding methods dereference it without a test; Decorate
// ensures this by asking each provider first.
ReaderDecorator::ReaderDecorator(IReaderPtr input) : m_input(std::move(input)) {}

ReaderDecorator::~ReaderDecorator() = default;

glm::ivec3 ReaderDecorator::GetSize() const
{
    return m_input->GetSize();
}

int ReaderDecorator::GetFrameCount() const
{
    return m_input->GetFrameCount();
}

ProjectIO::DataType ReaderDecorator::GetDataType() const
{
    return m_input->GetDataType();
}

ProjectIO::Channels ReaderDecorator::GetChannelsCount() const
{
    return m_input->GetChannelsCount();
}

bool ReaderDecorator::HasSupportOfArbitraryReads() const
{
    return m_input->HasSupportOfArbitraryReads();
}

// Not forwarded: a decorator reports one layer even when its input has more.
int ReaderDecorator::GetResolutionLayersCount() const
{
    return 1;
}

ChannelCombiner2::ChannelCombiner2(IReaderPtr first, IReaderPtr second)
    : ReaderDecorator(std::move(first)), m_second(std::move(second))
{
}

Raster ChannelCombiner2::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // Last input first, so that a plane-wise source is read in a fixed order.
    Raster b = m_second->ReadBlock(offset, size, frame);
    // The reads are separate statements because C++ leaves the evaluation order of function
    // arguments unspecified; nested in the Combine call, they could run in either order.
    Raster a = m_input->ReadBlock(offset, size, frame);
    return Raster::Combine(std::move(a), std::move(b));
}

// Without this override the base class would report the first input's channels only, which would
// not match the combined blocks.
ProjectIO::Channels ChannelCombiner2::GetChannelsCount() const
{
    return Sum({&m_input, &m_second});
}

ChannelCombiner3::ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third)
    : ReaderDecorator(std::move(first)), m_second(std::move(second)), m_third(std::move(third))
{
}

Raster ChannelCombiner3::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    Raster c = m_third->ReadBlock(offset, size, frame);
    Raster b = m_second->ReadBlock(offset, size, frame);
    Raster a = m_input->ReadBlock(offset, size, frame);
    // The blocks are passed in input order although they were read in reverse.
    return Raster::Combine(std::move(a), std::move(b), std::move(c));
}

ProjectIO::Channels ChannelCombiner3::GetChannelsCount() const
{
    return Sum({&m_input, &m_second, &m_third});
}

ChannelCombiner4::ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth)
    : ReaderDecorator(std::move(first)), m_second(std::move(second)), m_third(std::move(third)),
      m_fourth(std::move(fourth))
{
}

Raster ChannelCombiner4::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    Raster d = m_fourth->ReadBlock(offset, size, frame);
    Raster c = m_third->ReadBlock(offset, size, frame);
    Raster b = m_second->ReadBlock(offset, size, frame);
    Raster a = m_input->ReadBlock(offset, size, frame);
    return Raster::Combine(std::move(a), std::move(b), std::move(c), std::move(d));
}

ProjectIO::Channels ChannelCombiner4::GetChannelsCount() const
{
    return Sum({&m_input, &m_second, &m_third, &m_fourth});
}

ChannelExtracter::ChannelExtracter(IReaderPtr input, int channel) : ReaderDecorator(std::move(input)), m_channel(channel)
{
}

// The input still reads the block with all its channels; one is picked out afterwards, so
// extraction does not shorten the read.
Raster ChannelExtracter::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_input->ReadBlock(offset, size, frame).ExtractChannel(m_channel);
}

ProjectIO::Channels ChannelExtracter::GetChannelsCount() const
{
    return ProjectIO::SingleChannel;
}

ColorInverse::ColorInverse(IReaderPtr input) : ReaderDecorator(std::move(input)) {}

// Data type and channel count stay forwarded, so the inverted block is described exactly as the
// input describes itself.
Raster ColorInverse::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_input->ReadBlock(offset, size, frame).Inverse();
}

ConverterTo16Bit::ConverterTo16Bit(IReaderPtr input) : ReaderDecorator(std::move(input)) {}

Raster ConverterTo16Bit::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_input->ReadBlock(offset, size, frame).ConvertTo16Bit();
}

// Must agree with the blocks that ReadBlock returns, because callers can ask for the type before
// they read anything.
ProjectIO::DataType ConverterTo16Bit::GetDataType() const
{
    return ProjectIO::UINT16;
}

ConverterToFloat::ConverterToFloat(IReaderPtr input) : ReaderDecorator(std::move(input)) {}

Raster ConverterToFloat::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_input->ReadBlock(offset, size, frame).ConvertToFloat();
}

ProjectIO::DataType ConverterToFloat::GetDataType() const
{
    return ProjectIO::FLOAT;
}

ConvertorTo8Bit::ConvertorTo8Bit(IReaderPtr input) : ReaderDecorator(std::move(input)) {}

Raster ConvertorTo8Bit::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_input->ReadBlock(offset, size, frame).ConvertTo8Bit();
}

ProjectIO::DataType ConvertorTo8Bit::GetDataType() const
{
    return ProjectIO::UINT8;
}

LinearTransform::LinearTransform(IReaderPtr input, float scale, float offset)
    : ReaderDecorator(std::move(input)), m_scale(scale), m_offset(offset)
{
}

// Scale and offset are fixed at construction and apply to every block and frame. The data type is
// still the input's.
Raster LinearTransform::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_input->ReadBlock(offset, size, frame).LinearTransform(m_scale, m_offset);
}

// The providers are parameters held by value, so their addresses stay valid throughout the
// Decorate call; afterwards the decorator keeps only the readers.
DataProvider Combine2(DataProvider first, DataProvider second)
{
    return Decorate<ChannelCombiner2>({&first, &second});
}

DataProvider Combine3(DataProvider first, DataProvider second, DataProvider third)
{
    return Decorate<ChannelCombiner3>({&first, &second, &third});
}

DataProvider Combine4(DataProvider first, DataProvider second, DataProvider third, DataProvider fourth)
{
    return Decorate<ChannelCombiner4>({&first, &second, &third, &fourth});
}

// The channel travels as an extra argument, which selects the single-reader branch of Decorate.
DataProvider ExtractChannel(DataProvider input, int channel)
{
    return Decorate<ChannelExtracter>({&input}, channel);
}

DataProvider Invert(DataProvider input)
{
    return Decorate<ColorInverse>({&input});
}

DataProvider ConvertTo16Bit(DataProvider input)
{
    return Decorate<ConverterTo16Bit>({&input});
}

DataProvider ConvertToFloat(DataProvider input)
{
    return Decorate<ConverterToFloat>({&input});
}

DataProvider ConvertTo8Bit(DataProvider input)
{
    return Decorate<ConvertorTo8Bit>({&input});
}

// Both extras are floats, so swapping them would still compile; their order must follow the
// LinearTransform constructor. In ConvertTo8Bit(ApplyTransform(p, 2, 1)) each block is transformed
// first and converted second.
DataProvider ApplyTransform(DataProvider input, float scale, float offset)
{
    return Decorate<LinearTransform>({&input}, scale, offset);
}
