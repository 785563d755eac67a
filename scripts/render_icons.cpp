// Writes Trimbo's icon into an icon theme's folders as PNG files, one per size
// the window uses: <folder>/<n>x<n>/apps/<name>.png. Run at build time, so the
// installed icons are the window's own renderings.
// Usage: render_icons <folder> <name>

#include "ui/AppIcon.h"

#include <QDir>
#include <QString>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: render_icons <folder> <name>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : AppIcon::sizes) {
        const QString apps = u"%1/%2x%2/apps"_s.arg(folder).arg(size);
        const QString path = apps + u'/' + name + u".png"_s;
        const QImage image = AppIcon::render(size);
        if (image.isNull() || !QDir().mkpath(apps) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
