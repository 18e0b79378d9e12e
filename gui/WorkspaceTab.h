#pragma once
// TWorkspaceTab: the tab "信息处理" of the main window, a plain-text workspace for customer
// files. A button bar (find, replace, open, extract, insert, save) above the editor RichEdit1,
// whose context menu MenuDeal clears, cuts, copies, pastes, deletes and selects; modeless find
// and replace dialogs. Extraction and insertion take their inputs from the settings tab and run
// in the core on the editor's text as bytes of the system code page; insertion and replace all
// put back only what they changed, so the user's view and undo history stay.
//
// The tab's file opening and saving are in WorkspaceFiles.cpp, its editor in WorkspaceEditor.h.

#include "core/WorkspaceCommands.h"
#include "core/WorkspaceLines.h"
#include "gui/WorkspaceEditor.h"

#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

class QAction;
class QMenu;
class QProgressDialog;
class QPushButton;
class QString;
class TFindDialog;
class IWorkspaceWindow;
class TReplaceDialog;

class TWorkspaceTab : public QWidget {
    Q_OBJECT
public:
    // The commands use the window's shared file dialogs and the edits of its settings tab,
    // which need not exist yet: they are asked for when a command runs.
    explicit TWorkspaceTab(IWorkspaceWindow& window);

    // The controls, by their design names (also their object names).
    QWidget* ButtonBar;
    QPushButton* cb_search;
    QPushButton* cb_replace;
    QPushButton* cb_open;
    QPushButton* cb_pick;
    QPushButton* cb_analyse;
    QPushButton* cb_save;
    TWorkspaceEditor* RichEdit1;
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

    // The same for a find or a replace all, which shows its progress after a second too, and
    // the size of the parts of the text it looks through between updates of the dialog.
    std::function<void(QProgressDialog&)> OnSearchProgress;
    size_t SearchPartBytes = 8u << 20;

    // The workspace text as bytes of the system code page, as a save writes it.
    std::string Text() const;
    // The workspace text as bytes of the system code page, without the byte-order mark.
    std::string LineText() const;
    // The editor's text of line i (as the editor counts lines) as characters, for tests.
    QString EditorLine(int line) const;
    // The editor's whole text as characters, line breaks as they are.
    QString EditorText() const;

private:
    void CreateButtonBar();
    void CreateEditor();
    void CreateMenu();
    void CreateDialogs();

    // Selects the next match of the dialog's search text after the selection, or from the top.
    void FindNext(const TFindDialog& dialog);
    // Puts the lines that a command changed back into the editor, keeping the view.
    void PutBackChangedLines(const TWorkspaceLines& lines);
    // The editor's text as the core's lines, in the system code page; they stay valid until the
    // editor's text changes.
    TWorkspaceLines EditorLines() const;
    // Bytes of the system code page as the editor holds them, and back.
    std::string ToEditor(std::string_view bytes) const;
    std::string FromEditor(std::string_view bytes) const;

    IWorkspaceWindow& FWindow;
    // The byte-order mark and line break of the file last opened, which a save writes again.
    TTextFileForm FFileForm;
    // The status last said of the bytes an opened file holds that the code page cannot show.
    bool FToldOfBytesKept = false;
};

