// The key addresses as a second translation unit sees them.
#include "engine/pipeline/key_list.h"

std::vector<const char*> keysSeenElsewhere() { return keyList(); }
