#pragma once
// What the workspace tab needs of the main window: the extraction and insertion inputs on the
// settings tab, the file dialogs that the window's choosers share, a way to bring the tab to the
// front, and the status bar. The window adapts its widgets to this, as it does for the send
// driver.

#include <QString>

class TOpenDialog;
class TSaveDialog;

// The settings tab's edits that the workspace reads or fills, by their design names.
enum class TWorkspaceEdit {
    sle_mailist,
    sle_infofile,
    sle_mailabel,
    sle_row,
    sle_column,
    sle_insertcont,
};

class IWorkspaceWindow {
public:
    virtual ~IWorkspaceWindow() = default;
    virtual QString WorkspaceEditText(TWorkspaceEdit edit) const = 0;
    virtual void SetWorkspaceEditText(TWorkspaceEdit edit, const QString& text) = 0;
    virtual TOpenDialog& WorkspaceOpenDialog() = 0;
    virtual TSaveDialog& WorkspaceSaveDialog() = 0;
    // Brings the workspace tab to the front, as a match found from a dialog must be seen.
    virtual void ShowWorkspace() = 0;
    // Says in the status bar what a command has done.
    virtual void ShowWorkspaceStatus(const QString& text) = 0;
};
