#pragma once

#include "core/QDialogEx.h"

class QCloseEvent;
class QIcon;
class QVBoxLayout;
class QUpdateChecker;

/// Announces a new version with its release notes and asks what to do.
class QUpdatesDialog : public QDialogEx
{
    Q_OBJECT

public:
    enum Result { RemindLater = 0, Skip = 1, Install = 2 };

    QUpdatesDialog(QUpdateChecker* checker, QWidget* parent);

    /// The left column of both update dialogs: the application icon at 64 x 64 above a stretch.
    static QVBoxLayout* createIconColumn(QWidget* parent, const QIcon& icon);

public Q_SLOTS:
    void slotRemindLater();
    void slotSkip();
    void slotInstall();
    void slotAutoUpdateToggle(bool checked);

protected:
    /// Closing by the window button counts as "Remind Me Later".
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUI();

    QUpdateChecker* checker;
};
