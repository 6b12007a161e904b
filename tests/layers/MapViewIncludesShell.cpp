// Must not compile: the map view knows nothing of the windows around it (olvanto_mapview does not see
// source/shell).
#include "shell/TuneWindow.h"
