#pragma once

class QWidget;

// A window that the window manager offers no close for: no close box, no Alt+F4, no
// close from a pager. On X11 the allowed functions come from the window manager, and
// Openbox keeps a close for every framed window (it leaves the Motif hints' close aside);
// only a window of the splash type has none, and no frame either. So the window is marked
// a splash (then a dialog, for a window manager that knows no splash) and its Motif hints
// allow a move only; both are written again each time it is shown. Returns true when that
// was done (X11), so the window can draw an edge of its own. Call before the window is
// first shown. Elsewhere the window flags alone decide.
bool KeepNoCloseBox(QWidget* window);
