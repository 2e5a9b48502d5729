/*
 * Answers the segmentation call with an empty raster, whatever its arguments.
 */
#include "embedded_python/slic.h"

Raster SLIC(const Raster&, const Raster&, glm::vec3, float, int32_t)
{
    return Raster();
}
