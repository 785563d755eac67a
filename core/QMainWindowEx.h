#pragma once

#include "core/CmdWClosable.h"
#include "core/WinDarkMode.h"

#include <QMainWindow>

class QCloseEvent;

/// The main-window base: an orderly close that runs closeQuit() once per
/// process, whether the user closes the window (button, Ctrl+W, Exit) or the
/// application is told to quit from outside.
class QMainWindowEx : public QMainWindow, public WinDarkMode, public CmdWClosable
{
    Q_OBJECT

public:
    explicit QMainWindowEx(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~QMainWindowEx() override;

    /// Whether closing the window only hides it; false here.
    virtual bool closeOnlyHides() const;
    /// The work to do once before the window really closes; empty here.
    virtual void closeQuit();
    /// Hides the window when closing only hides it.
    virtual void hideWindow();

    /// Closes the window for real, once per process (shared with closeDoQuit()).
    void closeReal();
    /// closeReal(), then asks the application to quit once the event loop runs.
    void closeDoQuit();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closingForReal = false;
};
