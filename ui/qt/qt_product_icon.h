// The product's icon: a portable player with a downward arrow onto its screen. Drawn from the
// same shapes as resources/linux/rkupdater.svg (the icon the desktop file names), since Qt reads
// SVG files only with a module this program does not need otherwise.
#pragma once

#include <QIcon>
#include <QPixmap>

// Sizes 16 to 256, for the windows, the About box and the message boxes.
QIcon RkQtProductIcon();
// One square picture of `size` device-independent pixels at the given pixel ratio.
QPixmap RkQtProductPixmap(int size, qreal devicePixelRatio = 1.0);
