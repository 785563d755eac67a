#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class MainWindow;
class TestHome;

/// A home for the main window's tests: Chrome "Default" (one large, fragmented
/// database, so a run lasts long enough to be watched) and "Profile 1" (Work),
/// Firefox "default-release", and a portable folder stored as a custom profile.
namespace WindowFixture {

struct Home
{
    QString chromeDefault;
    QString chromeWork;
    QString firefox;
    QString portable;
    QString largeDatabase;
};

/// Builds the profiles and writes the stored custom profile to the settings file.
bool build(const TestHome& home, Home& paths, int largeDatabaseMb = 24);

/// Waits until the window's discovery has reached the tree.
bool waitForDiscovery(MainWindow& window);
/// Waits until the run's end has reached the window.
bool waitForRunEnd(MainWindow& window);

} // namespace WindowFixture

/// Answers the application's modal boxes from the event loop, one answer per
/// box in order, and keeps the texts it saw. A `during` hook runs before each
/// answer, so a test can change the world between two boxes.
class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers);

    QStringList texts;
    QList<QMessageBox::StandardButtons> buttons;
    /// Each box's centre less its parent window's centre.
    QList<QPoint> centreOffsets;
    std::function<void(int boxIndex)> during;

private:
    void slotPoll();

    QList<QMessageBox::StandardButton> answers;
    QTimer timer;
};
