// Storage choices and scaling conventions of new datasets.
#include "quorvel.h"
