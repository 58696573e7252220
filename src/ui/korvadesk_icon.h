#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The product picture: a blue rounded square bearing a wireless-signal symbol,
// drawn on pure white (the colour shown transparent), at the given size.
QImage KorvadeskArtwork(int width = 120, int height = 123);

// The picture with its pure white pixels made transparent.
QPixmap KorvadeskPicture(int width = 120, int height = 123);

// The application and window icon (the same artwork, square sizes).
QIcon KorvadeskIcon();
