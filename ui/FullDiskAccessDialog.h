#pragma once

#include "core/QDialogEx.h"

#include <optional>

class DraggableAppIcon;
class FullDiskAccessPicture;
class QApplicationExSingle;
class QPushButton;

/// Shown at start, in place of the main window, when the process lacks Full
/// Disk Access: a picture of the settings list and the two steps to grant it.
class FullDiskAccessDialog : public QDialogEx
{
    Q_OBJECT

public:
    explicit FullDiskAccessDialog(QWidget* parent = nullptr);

    /// When the probe says access is missing, shows the dialog, runs the
    /// event loop until it is closed and returns the loop's exit code;
    /// otherwise returns nothing and the caller goes on to the main window.
    static std::optional<int> execWhenAccessMissing(QApplicationExSingle& app);

public Q_SLOTS:
    void slotOpenSettings();

private:
    QWidget* createStepsPanel();

    FullDiskAccessPicture* picture = nullptr;
    QPushButton* openSettingsButton = nullptr;
    DraggableAppIcon* appIcon = nullptr;
};
