#pragma once

#include <QDate>
#include <QList>
#include <QString>

/// One line of a version's release notes.
struct ReleaseNoteItem
{
    /// Names the line's icon: "new", "improved" or "fixed".
    QString type;
    /// The line's text as rich text.
    QString html;
};

/// One version of the update feed that is newer than the running one.
struct UpdateVersionEntry
{
    /// Invalid when the feed's date could not be read.
    QDate date;
    QString name;
    bool noInstall = false;
    bool tmpInstall = false;
    bool saveToDownloads = false;
    QList<ReleaseNoteItem> items;
};
