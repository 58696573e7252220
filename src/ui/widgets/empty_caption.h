#pragma once

class QWidget;

// Qt hands the window manager the application's name (_NET_WM_NAME) for a window whose
// title is empty; a box whose caption is meant to be empty gets an empty _NET_WM_NAME and
// WM_NAME instead, set again each time it is shown. Call before the box is first shown.
// Only X11 has these properties; elsewhere this does nothing.
void KeepEmptyCaption(QWidget* window);
