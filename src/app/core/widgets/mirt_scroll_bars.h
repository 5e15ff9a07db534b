#pragma once

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

// The kit's scroll bars: thin, without arrow buttons, a rounded handle in the theme's colours
// (read from the bar's palette, so a change of brightness repaints them right). A style of their
// own on the bars alone, never a style sheet: the app has none on purpose.
void mirtUseThinScrollBars(QAbstractScrollArea* area);
// Every scroll area below root (and root itself when it is one) as it stands now.
void mirtUseThinScrollBarsBelow(QWidget* root);
// Whether the bar wears the kit's style (tests).
bool mirtHasThinScrollBar(const QScrollBar* bar);
