// Placeholder until the parser and writers land.
#include "base/json.h"
