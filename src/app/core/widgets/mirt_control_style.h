#pragma once

// Check boxes and radio buttons drawn in the theme's colours. The platform style draws their
// frames from the window colour, which all but vanishes on the dark theme's cards.
void mirtInstallControlStyle();
