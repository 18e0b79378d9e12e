#pragma once
// TWorkspaceTab: the tab "信息处理" of the main window, a plain-text workspace for customer
// files. A button bar (find, replace, open, extract, insert, save) above the editor RichEdit1,
// whose context menu MenuDeal clears, cuts, copies, pastes, deletes and selects; modeless find
// and replace dialogs. Extraction and insertion take their inputs from the settings tab and run
// in the core on the editor's text as bytes of the system code page; insertion and replace all
// put back only what they changed, so the user's view and undo history stay.

#include "core/WorkspaceCommands.h"
#include "core/WorkspaceLines.h"

#include <Qsci/qsciscintillabase.h>

#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

// The workspace's editor: an editor component that keeps the text as bytes in a gap buffer and
// lays out only what is on screen, so a file of hundreds of megabytes opens in a moment. It
// always holds UTF-8: a UTF-8 file as its very bytes (a byte that is no character stays a byte
// and shows as a box), a file of another code page through the code page's reversible mapping.
// Positions count bytes of the editor's text. Modification events stay off: the component's
// accessibility support would count the characters from the top of the text at every change.
class TWorkspaceEditor : public QsciScintillaBase {
    Q_OBJECT
public:
    explicit TWorkspaceEditor(QWidget* parent);
    ~TWorkspaceEditor() override;

    long Send(unsigned msg, unsigned long wParam = 0, long lParam = 0) const {
        return SendScintilla(msg, wParam, lParam);
    }

    size_t Length() const;
    // All of the text, or a range of it, as one run of bytes: valid until the text changes.
    std::string_view Bytes() const;
    std::string_view Range(size_t start, size_t length) const;

    // Lines as the component counts them: a line break at the very end starts an empty last line.
    int LineCount() const;
    size_t LineStart(int line) const;
    size_t LineEnd(int line) const; // before the line's break

    size_t Anchor() const;
    size_t Caret() const;
    size_t SelectionStart() const;
    size_t SelectionEnd() const;
    bool HasSelection() const { return SelectionStart() != SelectionEnd(); }
    void SetSelection(size_t anchor, size_t caret);
    // Selects and brings the selection into view.
    void ShowSelection(size_t anchor, size_t caret);

    // Replaces bytes of the text, as one step of undo with what surrounds it.
    void ReplaceRange(size_t start, size_t end, std::string_view bytes);
    // The line break a typed Enter inserts, and pasted text gets: "\r\n", "\n" or "\r".
    void SetLineBreak(std::string_view lineBreak);
    std::string LineBreak() const;
    // True when the text differs from what was last opened or saved.
    bool Modified() const;
    void SetSavePoint();

    void Undo();
    void Cut();
    void Copy();
    void Paste();
    void SelectAll();

    // A fresh empty document in place of the one shown; the old one is freed unless kept.
    // Returns the old one with a reference of its own when kept (hand it to RestoreDocument or
    // DropDocument).
    void* ReplaceDocument(bool keepOld, size_t reserve);
    void RestoreDocument(void* document);
    void DropDocument(void* document);

    // Long lines wrapped at the right edge on screen (the lines of the text stay as they are).
    void SetWrapping(bool on);
    bool Wrapping() const;

    // The number column on the left grows with the number of lines.
    void UpdateLineNumberWidth();

private:
    void SetUpDocument();
    int FNumberDigits = 0;
};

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
