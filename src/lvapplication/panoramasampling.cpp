/*
 * Works out which cube face, and which point on it, supplies each pixel of a panorama. The column
 * gives a longitude, which picks one of four side faces; the row gives a latitude, which can send
 * the ray to the top or bottom face instead. The ray is then projected onto that face and clamped
 * to its pixels.
 */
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
    // A twentieth of the column spacing pi / (2n): enough to keep a column that lies on a seam
    // clear of rounding, too little to reach its neighbour.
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
    // Latitudes depend on the row only, the face sector and its bound on the column only.
    const size_t rows = static_cast<size_t>(height);
    std::vector<double> sinLatitude(rows);
    std::vector<double> cosLatitude(rows);
    std::vector<double> latitudes(rows);
    for (int k = 0; k < height; ++k)
    {
        // Row 0 is straight down and the upper pole is not reached: n = 2 gives -90, -45, 0 and 45
        // degrees.
        latitudes[size_t(k)] = (2.0 * double(k) / double(height) - 1.0) * pi / 2.0;
        sinLatitude[size_t(k)] = std::sin(latitudes[size_t(k)]);
        cosLatitude[size_t(k)] = std::cos(latitudes[size_t(k)]);
    }
    for (int j = 0; j < width; ++j)
    {
        // For a full turn with n = 2 the columns lie 45 degrees apart, from -180. The one at -45
        // falls to face 2 and the one at 45 to face 3, since the tolerance lowers both limits by
        // 2.25 degrees.
        const double longitude = (2.0 * double(j) / double(width) - 1.0) * (span / (2.0 * pi)) * pi;
        int sector = 4;
        double turned = longitude;
        if (longitude > -pi / 4.0 - tolerance && longitude <= pi / 4.0 - tolerance)
            sector = 2;
        else if (longitude > -3.0 * pi / 4.0 - tolerance && longitude <= -pi / 4.0 - tolerance)
        {
            sector = 1;
            turned = longitude + pi / 2.0;
        }
        else if (longitude > pi / 4.0 - tolerance && longitude < 3.0 * pi / 4.0 - tolerance)
        {
            sector = 3;
            turned = longitude - pi / 2.0;
        }
        else
            turned = longitude > 0.0 ? longitude - pi : longitude + pi;
        // The latitude of the side face's upper edge at this column: 45 degrees in the middle of
        // the face, about 35 at its corners.
        const double bound = std::atan2(1.0, 1.0 / std::cos(turned));
        const double cosLongitude = std::cos(longitude);
        const double sinLongitude = std::sin(longitude);
        PanoramaSample* column = table.samples.data() + size_t(j) * size_t(height);
        for (int k = 0; k < height; ++k)
        {
            const double latitude = latitudes[size_t(k)];
            int face = sector;
            if (latitude > bound)
                face = 5;
            else if (latitude < -bound)
                face = 0;

            const double x = cosLatitude[size_t(k)] * cosLongitude;
            const double y = sinLatitude[size_t(k)];
            const double z = cosLatitude[size_t(k)] * sinLongitude;
            double u = 0.0;
            double v = 0.0;
            // No divisor comes near zero: side faces stay within about 45 degrees of their axis
            // and of the horizon, while faces 0 and 5 start about 35 degrees away from it.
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
            PanoramaSample& sample = column[k];
            sample.face = face;
            sample.u = std::clamp(u, 0.0, last);
            sample.v = std::clamp(v, 0.0, last);
        }
    }
    return table;
}
