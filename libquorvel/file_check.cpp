// Structural check of an HDF4 file, with plain reads, before HDF4 opens it.
#include "quorvel.h"
