#include "core/FileSystemHelpers.h"

#include <QDebug>
#include <QResource>

using namespace Qt::StringLiterals;

void FileSystemHelpers::PathAddSeparator(QString& path)
{
    if (!path.endsWith(u'/'))
        path.append(u'/');
}

QByteArray FileSystemHelpers::extractResourceToByteArray(const QString& resourcePath)
{
    const QResource resource(resourcePath);
    if (!resource.isValid()) {
        qDebug().noquote() << u"Unable to find "_s + resourcePath;
        return {};
    }
    return resource.uncompressedData();
}
