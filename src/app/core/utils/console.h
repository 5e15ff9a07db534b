#pragma once

// The debug console lives in the foundation; this path is kept for existing includes.
#include "foundation/console/console.h"
