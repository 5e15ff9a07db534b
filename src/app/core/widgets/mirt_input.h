#pragma once

class QWidget;

// The theme's text input look (border, corners, padding, focus ring) on one line or text edit,
// kept in the theme the input is drawn in. A sheet on the inputs alone: one on the whole app
// made every widget's polish, size hint and paint go through the style sheet machinery. A line
// edit whose "mirtError" property is true is outlined in the error colour (re-polish it after
// changing the property).
void mirtStyleInput(QWidget* input);
