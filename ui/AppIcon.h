#pragma once

#include <QIcon>
#include <QImage>

#include <array>

/// Trimbo's own icon, drawn from its SVGs at the sizes desktops ask for.
/// Rendered here rather than through Qt's SVG icon plugin, so the window
/// icon does not depend on a plugin package being installed. The same
/// renderings are installed in the icon theme, so the menu and the window
/// show the same pixels.
namespace AppIcon {

inline constexpr std::array<int, 7> sizes{16, 24, 32, 48, 64, 128, 256};

/// Up to this size the icon is drawn from its simpler small drawing: the
/// fine rings and arrow shafts of the big one turn to grey mush there.
inline constexpr int largestSmallSize = 24;

/// The icon as a square image of `size` pixels; a null image when the
/// drawing cannot be read.
QImage render(int size);

QIcon create();

} // namespace AppIcon
