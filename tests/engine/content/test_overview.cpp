#include "engine/content/WaveformOverview.h"
