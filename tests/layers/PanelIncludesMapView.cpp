// Must not compile: the panel knows nothing of the map view (olvanto_editor does not see source/mapview).
#include "mapview/TuneDisplay.h"
