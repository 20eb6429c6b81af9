// Strided reads and direct reads of plain datasets.
#include "quorvel.h"
