#include "lvapplication/panoramasampling.h"

#include <algorithm>
#include <cmath>

PanoramaTable BuildPanoramaTable(int n, bool halfTurn)
{
    PanoramaTable table;
    if (n <= 0)
        return table;
    const double pi = 3.14159265358979323846;
    const double span = halfTurn ? pi : 2.0 * pi;
    const double tolerance = (pi / 40.0) / double(n);
    const int width = int(span * (2.0 / pi) * double(n));
    const int height = 2 * n;
    table.width = width;
    table.height = height;
    table.samples.resize(size_t(width) * size_t(height));

    const double h = double(n) / 2.0;
    // The largest coordinate that still truncates into the face: a latitude exactly on a
    // face's bound, or rounding, would otherwise give n.
    const double last = double(n - 1);
    for (int j = 0; j < width; ++j)
    {
        const double longitude = (2.0 * double(j) / double(width) - 1.0) * (span / (2.0 * pi)) * pi;
        for (int k = 0; k < height; ++k)
        {
            const double latitude = (2.0 * double(k) / double(height) - 1.0) * pi / 2.0;
            int face = 4;
            double turned = longitude;
            if (longitude > -pi / 4.0 - tolerance && longitude <= pi / 4.0 - tolerance)
                face = 2;
            else if (longitude > -3.0 * pi / 4.0 - tolerance && longitude <= -pi / 4.0 - tolerance)
            {
                face = 1;
                turned = longitude + pi / 2.0;
            }
            else if (longitude > pi / 4.0 - tolerance && longitude < 3.0 * pi / 4.0 - tolerance)
            {
                face = 3;
                turned = longitude - pi / 2.0;
            }
            else
                turned = longitude > 0.0 ? longitude - pi : longitude + pi;
            const double bound = std::atan2(1.0, 1.0 / std::cos(turned));
            if (latitude > bound)
                face = 5;
            else if (latitude < -bound)
                face = 0;

            const double x = std::cos(latitude) * std::cos(longitude);
            const double y = std::sin(latitude);
            const double z = std::cos(latitude) * std::sin(longitude);
            double u = 0.0;
            double v = 0.0;
            switch (face)
            {
            case 2:
                u = h + h * z / x;
                v = h + h * y / x;
                break;
            case 4:
                u = h + h * z / x;
                v = h - h * y / x;
                break;
            case 1:
                u = h - h * x / z;
                v = h - h * y / z;
                break;
            case 3:
                u = h - h * x / z;
                v = h + h * y / z;
                break;
            case 5:
                u = h + h * z / y;
                v = h - h * x / y;
                break;
            default:
                u = h - h * z / y;
                v = h - h * x / y;
                break;
            }
            PanoramaSample& sample = table.samples[size_t(j) * size_t(height) + size_t(k)];
            sample.face = face;
            sample.u = std::clamp(u, 0.0, last);
            sample.v = std::clamp(v, 0.0, last);
        }
    }
    return table;
}
