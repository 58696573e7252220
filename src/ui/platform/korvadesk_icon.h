#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The product picture: a blue rounded square bearing a wireless-signal symbol,
// drawn on pure white (the colour shown transparent), at the given size.
QImage KorvadeskArtwork(int width = 120, int height = 123);

// The picture with its pure white pixels made transparent.
QPixmap KorvadeskPicture(int width = 120, int height = 123);

// The picture with its pure white pixels made transparent, as an image.
QImage KorvadeskTransparentArtwork(int width, int height);

// One square size of the application icon (the window icon and the installed theme
// icons are the same images).
QImage KorvadeskIconImage(int size);

// The application and window icon (the same artwork, square sizes).
QIcon KorvadeskIcon();
