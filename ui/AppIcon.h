#pragma once

#include <QIcon>

/// Trimbo's own icon, drawn from its SVG at the sizes desktops ask for.
/// Rendered here rather than through Qt's SVG icon plugin, so the window
/// icon does not depend on a plugin package being installed.
namespace AppIcon {

QIcon create();

} // namespace AppIcon
