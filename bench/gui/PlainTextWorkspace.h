#pragma once
// The workspace tab as it stood on a plain-text widget (QPlainTextEdit), kept for the benchmarks
// alone: the figures of today's workspace are measured next to it in the same run.
#include "core/WorkspaceCommands.h"

#include <QWidget>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QString;
class TFindDialog;
class IWorkspaceWindow;
class TReplaceDialog;
class TWorkspaceLines;

class TPlainTextWorkspace : public QWidget {
    Q_OBJECT
public:
    // The commands use the window's shared file dialogs and the edits of its settings tab,
    // which need not exist yet: they are asked for when a command runs.
    explicit TPlainTextWorkspace(IWorkspaceWindow& window);

    // The controls, by their design names (also their object names).
    QWidget* ButtonBar;
    QPushButton* cb_search;
    QPushButton* cb_replace;
    QPushButton* cb_open;
    QPushButton* cb_pick;
    QPushButton* cb_analyse;
    QPushButton* cb_save;
    QPlainTextEdit* RichEdit1;
    QMenu* MenuDeal;
    QAction* mClear;
    QAction* mCut;
    QAction* mCopy;
    QAction* mPaste;
    QAction* mDelete;
    QAction* mAll;
    TFindDialog* FindDialog1;
    TReplaceDialog* ReplaceDialog1;

    // The buttons' handlers.
    void cb_searchClick();
    void cb_replaceClick();
    void cb_openClick();
    void cb_pickClick();
    void cb_analyseClick();
    void cb_saveClick();
    // The choosers of the settings group "数据提取设置": mail list and result file.
    void SpeedButton3Click();
    void SpeedButton4Click();

    // The dialogs' commands.
    void FindDialog1Find();
    void ReplaceDialog1Find();
    void ReplaceDialog1Replace(bool replaceAll);

    // Enables the menu's items for the state the workspace is in, just before the menu opens.
    void RichEdit1ContextPopup();
    void mClearClick();
    void mCutClick();
    void mCopyClick();
    void mPasteClick();
    void mDeleteClick();
    void mAllClick();

    // Called at every step of an open or a save with its progress dialog, which shows itself
    // only when the work takes longer than a second: lets a test press Cancel.
    std::function<void(QProgressDialog&)> OnFileProgress;
    // The size of the parts a file is read, converted and written in, the dialog updated between
    // them (bytes when reading, characters of the editor's text when writing).
    size_t FilePartBytes = 4u << 20;

    // The workspace text as bytes of the system code page, lines ended with CR LF as in a file.
    std::string Text() const;
    // The workspace text, as one line-break character between lines: the lines of the core.
    std::string LineText() const;

private:
    void CreateButtonBar();
    void CreateEditor();
    void CreateMenu();
    void CreateDialogs();
    // Runs a handler; what it raises goes to the standard exception display.
    void Guarded(void (TPlainTextWorkspace::*handler)());
    void Bind(QPushButton* button, void (TPlainTextWorkspace::*handler)());
    void Bind(QAction* action, void (TPlainTextWorkspace::*handler)());

    // Selects the next match of the dialog's search text after the selection, or from the top.
    void FindNext(const TFindDialog& dialog);
    // Puts the lines that a command changed back into the editor, keeping the view.
    void PutBackChangedLines(const TWorkspaceLines& lines);

    IWorkspaceWindow& FWindow;
    // The byte-order mark and line break of the file last opened, which a save writes again.
    TTextFileForm FFileForm;
    // The status last said of the bytes an opened file holds that the code page cannot show.
    bool FToldOfBytesKept = false;
};
