#include "foundation/voxels/lengthunits.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace LengthUnits
{

namespace
{

constexpr double kInch = 25400.0;

// OME's UnitsLength by symbol, then the words ImageJ and other writers spell out.
const std::pair<const char*, double> kUnits[] = {
    {"Ym", 1e30},
    {"Zm", 1e27},
    {"Em", 1e24},
    {"Pm", 1e21},
    {"Tm", 1e18},
    {"Gm", 1e15},
    {"Mm", 1e12},
    {"km", 1e9},
    {"hm", 1e8},
    {"dam", 1e7},
    {"m", 1e6},
    {"dm", 1e5},
    {"cm", 1e4},
    {"mm", 1e3},
    {"\xC2\xB5m", 1.0}, // U+00B5 MICRO SIGN
    {"\xCE\xBCm", 1.0}, // U+03BC GREEK SMALL LETTER MU
    {"\xB5m", 1.0},     // Latin-1
    {"nm", 1e-3},
    {"pm", 1e-6},
    {"fm", 1e-9},
    {"am", 1e-12},
    {"zm", 1e-15},
    {"ym", 1e-18},
    {"\xC3\x85", 1e-4},     // U+00C5, as OME writes the angstrom
    {"\xE2\x84\xAB", 1e-4}, // U+212B ANGSTROM SIGN
    {"thou", kInch / 1000.0},
    {"li", kInch / 12.0},
    {"in", kInch},
    {"ft", kInch * 12.0},
    {"yd", kInch * 36.0},
    {"mi", kInch * 63360.0},
    {"ua", 1.495978707e17},
    {"ly", 9.4607304725808e21},
    {"pc", 3.0856775814913673e22},
    {"pt", kInch / 72.0},
    // ImageJ writes the micro sign as an escape in its description, or spells the unit out.
    {"\\u00B5m", 1.0},
    {"micron", 1.0},
    {"microns", 1.0},
    {"um", 1.0},
    {"micrometer", 1.0},
    {"micrometre", 1.0},
    {"nanometer", 1e-3},
    {"nanometre", 1e-3},
    {"millimeter", 1e3},
    {"millimetre", 1e3},
    {"centimeter", 1e4},
    {"centimetre", 1e4},
    {"meter", 1e6},
    {"metre", 1e6},
    {"inch", kInch},
    {"inches", kInch},
    {"angstrom", 1e-4},
};

} // namespace

double Micrometres(const std::string& unit)
{
    for (const auto& [name, micrometres] : kUnits)
        if (unit == name)
            return micrometres;
    return 0.0;
}

bool IsVoxelSize(double micrometres)
{
    if (!(micrometres > 0.0) || !std::isfinite(micrometres))
        return false;
    const float stored = static_cast<float>(micrometres);
    return std::isfinite(stored) && stored >= FLT_MIN;
}

} // namespace LengthUnits
