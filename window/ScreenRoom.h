#pragma once

#include <QSize>

class QWidget;

// The largest client area a top-level window can have on its screen with
// its title bar and frame still inside the screen's available area (the
// panels of the desktop left out). Before a window is first shown its frame
// is unknown: the style's title bar and frame stand in for it.
QSize RoomOnScreen(const QWidget& window);
