#include "projects/voxelproject/voxelproject.h"
