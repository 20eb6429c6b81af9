// The metadata reader: ODL text parsed once into a tree, values by path.
#include "quorvel.h"
