#pragma once

// The loose wire readers live in the foundation; this path is kept for existing includes.
#include "foundation/records/wire_values.h"
