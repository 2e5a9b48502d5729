#include "foundation/voxels/dicommosaic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

namespace
{

// A CSA header holds some hundred elements of a few values each; more is a damaged header.
constexpr uint32_t kMaxCSAElements = 1000;
constexpr int32_t kMaxCSAItems = 1000;

// Little-endian 32-bit values and fixed-size texts of the header, every read checked.
class CSACursor
{
public:
    explicit CSACursor(std::string_view bytes) : m_bytes(bytes) {}
    size_t Left() const { return m_bytes.size() - m_at; }
    bool Int(int32_t& value)
    {
        if (Left() < 4)
            return false;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | uint8_t(m_bytes[m_at + size_t(i)]);
        std::memcpy(&value, &v, 4);
        m_at += 4;
        return true;
    }
    // A text of `length` bytes, up to its first NUL, blanks trimmed.
    bool Text(size_t length, std::string& text)
    {
        if (Left() < length)
            return false;
        text.assign(m_bytes.data() + m_at, length);
        m_at += length;
        text.resize(std::min(text.find('\0'), text.size()));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        const size_t first = text.find_first_not_of(' ');
        text.erase(0, std::min(first, text.size()));
        return true;
    }
    bool Skip(size_t length)
    {
        if (Left() < length)
            return false;
        m_at += length;
        return true;
    }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
};

// The least n with n * n >= count.
int CeilSquareRoot(int count)
{
    int root = int(std::sqrt(double(count)));
    while (root * root < count)
        ++root;
    while (root > 1 && (root - 1) * (root - 1) >= count)
        --root;
    return root;
}

std::string Size(int columns, int rows)
{
    return std::to_string(columns) + " x " + std::to_string(rows);
}

} // namespace

std::string ReadDICOMCSAHeader(std::string_view bytes, const std::vector<std::string>& names,
                               std::vector<DICOMCSAElement>& elements)
{
    elements.clear();
    CSACursor cursor(bytes);
    const bool second = bytes.size() >= 4 && bytes.substr(0, 4) == "SV10";
    if (second && !cursor.Skip(8))
        return "the CSA header ends after its signature";
    int32_t count = 0, check = 0;
    if (!cursor.Int(count) || !cursor.Int(check))
        return "the CSA header ends before its element count";
    if (count <= 0 || uint32_t(count) > kMaxCSAElements)
        return "the CSA header states " + std::to_string(count) + " elements";
    int32_t firstItems = -1; // the first form counts item lengths from the second element's item count
    for (int32_t e = 0; e < count; ++e)
    {
        DICOMCSAElement element;
        std::string vr;
        int32_t vm = 0, syntax = 0, items = 0, marker = 0;
        if (!cursor.Text(64, element.name) || !cursor.Int(vm) || !cursor.Text(4, vr) || !cursor.Int(syntax) ||
            !cursor.Int(items) || !cursor.Int(marker))
            return "the CSA header ends inside element " + std::to_string(e + 1) + " of " + std::to_string(count);
        if (items < 0 || items > kMaxCSAItems)
            return "CSA element " + element.name + " states " + std::to_string(items) + " items";
        if (e == 1 || firstItems < 0)
            firstItems = items;
        const int32_t values = vm > 0 ? vm : items;
        for (int32_t item = 0; item < items; ++item)
        {
            int32_t head[4];
            for (int32_t& value : head)
                if (!cursor.Int(value))
                    return "the CSA header ends inside an item of " + element.name;
            const int64_t length = second ? int64_t(head[1]) : int64_t(head[0]) - firstItems;
            if (length < 0 || uint64_t(length) > cursor.Left())
            {
                if (!second)
                    break; // the first form's lengths are known to go wrong: its last items are lost
                return "CSA element " + element.name + " has an item of " + std::to_string(length) + " bytes where " +
                       std::to_string(cursor.Left()) + " are left";
            }
            std::string value;
            cursor.Text(size_t(length), value);
            cursor.Skip(std::min<size_t>((4 - size_t(length) % 4) % 4, cursor.Left()));
            if (item < values)
                element.values.push_back(std::move(value));
        }
        while (!element.values.empty() && element.values.back().empty())
            element.values.pop_back();
        if (names.empty() || std::find(names.begin(), names.end(), element.name) != names.end())
            elements.push_back(std::move(element));
    }
    return std::string();
}

std::string DICOMMosaicKind(const std::string& imageType)
{
    size_t start = 0;
    while (start <= imageType.size())
    {
        const size_t end = std::min(imageType.find('\\', start), imageType.size());
        std::string value = imageType.substr(start, end - start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
            value.pop_back();
        value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
        if (value == "MOSAIC" || value == "VFRAME")
            return value;
        start = end + 1;
    }
    return std::string();
}

std::string DICOMMosaicLayout(const DICOMMosaicFacts& facts, DICOMMosaic& mosaic)
{
    mosaic = DICOMMosaic();
    const std::string what =
        "it is a mosaic (Image Type " + facts.kind + ") of " + Size(facts.columns, facts.rows) + " pixels";
    long long slices = 0;
    int perRow = 0, gridRows = 0;
    std::string from;
    if (facts.kind == "VFRAME" && facts.statedSlices > 0)
    {
        slices = facts.statedSlices;
        from = "the slice count of its Image Private Header";
    }
    else if (facts.csaImages > 0)
    {
        slices = facts.csaImages;
        from = "the NumberOfImagesInMosaic of its CSA Image header";
    }
    else if (facts.headerImages > 0)
    {
        slices = facts.headerImages;
        from = "the NumberOfImagesInMosaic of its SIEMENS MR HEADER";
    }
    // A plane holds at most a slice a pixel: a count beyond that tiles nothing, whatever it says.
    if (slices > int64_t(facts.columns) * facts.rows)
        return what + ": its " + std::to_string(slices) + " slices (by " + from + ") are more than its pixels";
    if (slices > 0)
    {
        // A Siemens mosaic is a square of tiles, its last rows empty where the slices do not
        // fill it; a UIH one has only the rows of tiles its slices take.
        perRow = CeilSquareRoot(int(slices));
        gridRows = facts.kind == "MOSAIC" ? perRow : int((slices + perRow - 1) / perRow);
    }
    else
    {
        const int* matrix = facts.acquisitionMatrix;
        const int tileRows = std::max(matrix[0], matrix[2]);
        const int tileColumns = std::max(matrix[1], matrix[3]);
        if (tileRows > 0 && tileColumns > 0 && facts.columns % tileColumns == 0 && facts.rows % tileRows == 0)
        {
            perRow = facts.columns / tileColumns;
            gridRows = facts.rows / tileRows;
            slices = perRow * gridRows;
            from = "its Acquisition Matrix, tiles of " + Size(tileColumns, tileRows) + " (empty tiles count as slices)";
        }
        if (slices < 1)
        {
            const std::string stated =
                facts.kind == "VFRAME"
                    ? "its Image Private Header gives no slice count"
                    : (facts.csaError.empty() ? "its CSA Image header gives no NumberOfImagesInMosaic"
                                              : facts.csaError) +
                          ", nor its SIEMENS MR HEADER";
            return what + " whose number of slices cannot be told: " + stated + ", and its Acquisition Matrix " +
                   std::to_string(matrix[0]) + "\\" + std::to_string(matrix[1]) + "\\" + std::to_string(matrix[2]) +
                   "\\" + std::to_string(matrix[3]) + " does not divide it into tiles";
        }
    }
    // Tiles are the plane's size over the tiles a row or column holds, rounded down: a plane of
    // 256 pixels holds 7 tiles of 36 and 4 pixels that belong to none.
    if (int64_t(perRow) * gridRows < slices || facts.columns < perRow || facts.rows < gridRows)
        return what + ": its " + std::to_string(slices) + " slices (by " + from + ") do not tile it in " +
               std::to_string(gridRows) + " rows of " + std::to_string(perRow) + " tiles";
    mosaic.slices = int(slices);
    mosaic.columns = facts.columns;
    mosaic.rows = facts.rows;
    mosaic.perRow = perRow;
    mosaic.tileColumns = facts.columns / perRow;
    mosaic.tileRows = facts.rows / gridRows;
    mosaic.from = from;
    mosaic.guessed = facts.statedSlices <= 0 && facts.csaImages <= 0 && facts.headerImages <= 0;
    mosaic.spacing = facts.sliceSpacing;
    const glm::vec3 across = glm::cross(facts.rowDirection, facts.columnDirection);
    if (facts.oriented && glm::length(across) > 1e-6f)
        mosaic.normal = glm::normalize(across);
    // The slices follow the CSA header's normal: the same axis, in the sense it gives.
    if (facts.csaNormalGiven && glm::dot(facts.csaNormal, mosaic.normal) < 0)
        mosaic.normal = -mosaic.normal;
    if (facts.statedPositions.size() == size_t(slices))
        mosaic.positions = facts.statedPositions;
    else if (facts.positioned && facts.oriented && mosaic.spacing > 0)
    {
        // The stored position is the whole plane's first pixel; the first tile's lies half the
        // difference of the sizes further along the rows and the columns (the tile's size
        // unrounded, as dcm2niix and nibabel place it where the tiles do not fill the plane).
        const float spareColumns = float(mosaic.columns) - float(mosaic.columns) / float(perRow);
        const float spareRows = float(mosaic.rows) - float(mosaic.rows) / float(gridRows);
        const glm::vec3 first = facts.position + facts.rowDirection * (0.5f * spareColumns * facts.columnSpacing) +
                                facts.columnDirection * (0.5f * spareRows * facts.rowSpacing);
        for (int slice = 0; slice < slices; ++slice)
            mosaic.positions.push_back(first + float(slice) * mosaic.spacing * mosaic.normal);
    }
    return std::string();
}

std::vector<uint8_t> DICOMMosaicTile(const std::vector<uint8_t>& plane, const DICOMMosaic& mosaic, int slice,
                                     int bytesPerPixel)
{
    const size_t line = size_t(mosaic.tileColumns) * size_t(bytesPerPixel);
    const size_t stride = size_t(mosaic.columns) * size_t(bytesPerPixel);
    if (slice < 0 || slice >= mosaic.slices || mosaic.perRow <= 0 || plane.size() < stride * size_t(mosaic.rows))
        return {};
    const size_t left = size_t(slice % mosaic.perRow) * line;
    const size_t top = size_t(slice / mosaic.perRow) * size_t(mosaic.tileRows);
    std::vector<uint8_t> tile(line * size_t(mosaic.tileRows));
    for (size_t y = 0; y < size_t(mosaic.tileRows); ++y)
        std::memcpy(tile.data() + y * line, plane.data() + (top + y) * stride + left, line);
    return tile;
}
