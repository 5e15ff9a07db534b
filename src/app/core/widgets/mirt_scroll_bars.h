#pragma once

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

// The kit's scroll bars: thin, without arrow buttons, a rounded handle in the theme's colours
// (read from the bar's palette, so a change of brightness repaints them right). A style of their
// own on the bars alone. A style sheet on an area or anything above it would wrap the bars in a
// style that paints stock arrows, so containers of lists keep clear of style sheets.
void mirtUseThinScrollBars(QAbstractScrollArea* area);
// Every scroll area below root (and root itself when it is one) as it stands now.
void mirtUseThinScrollBarsBelow(QWidget* root);
// Whether the bar wears the kit's style (tests).
bool mirtHasThinScrollBar(const QScrollBar* bar);
