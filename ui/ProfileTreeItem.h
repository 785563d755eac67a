#pragma once

#include "app/ProfileEstimate.h"

#include <QIcon>
#include <QTreeWidgetItem>

#include <optional>

class BrowserProfile;

/// A profile row of the profiles tree: name, path, database count and size.
/// The check box starts from the profile's selected flag.
class ProfileTreeItem : public QTreeWidgetItem
{
public:
    /// The item type that tells profile rows from program rows.
    static constexpr int Type = QTreeWidgetItem::UserType + 1;

    ProfileTreeItem(QTreeWidgetItem* parent, BrowserProfile* profile);
    ~ProfileTreeItem() override;

    BrowserProfile* getProfile() const { return profile; }
    /// Recomputes the "Databases" and "Size" columns from the profile's files.
    void refreshSizeColumn();
    /// Fills the "To win" column and its tooltip from the profile's estimate.
    void setEstimate(const ProfileEstimate& estimate);
    /// Null until the estimate has arrived.
    const std::optional<ProfileEstimate>& getEstimate() const { return estimate; }

    /// The item as a profile row, or null when it is another kind of row.
    static ProfileTreeItem* fromItem(QTreeWidgetItem* item);
    /// The style's folder icon, fetched once per process.
    static QIcon getFolderIcon();
    /// Text from other programs' files made safe to show in one row: control
    /// characters and line or paragraph separators become U+FFFD.
    static QString toDisplayText(const QString& text);
    /// The path as the tree shows it: under the home folder as "~/...".
    static QString toShownPath(const QString& path);

private:
    BrowserProfile* profile;
    std::optional<ProfileEstimate> estimate;
};
