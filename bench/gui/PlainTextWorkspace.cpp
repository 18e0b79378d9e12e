#include "bench/gui/PlainTextWorkspace.h"

#include "core/AtomicFile.h"
#include "core/Extraction.h"
#include "core/GroupInsertion.h"
#include "core/LineParts.h"
#include "core/TextSearch.h"
#include "core/WorkspaceCommands.h"
#include "core/WorkspaceLines.h"
#include "frame/NeoWin.h"
#include "gui/FileDialogs.h"
#include "gui/FindReplaceDialogs.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceProgress.h"
#include "gui/WorkspaceWindow.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressDialog>
#include <QTextLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string_view>

namespace {

constexpr int FontPixels = 13;
constexpr int ButtonBarHeight = 34;
constexpr int ButtonHeight = 25;

struct TButtonDesign {
    QPushButton* TPlainTextWorkspace::*Member;
    const char* Name;
    const char16_t* Caption;
    int Width;
};
// The button bar, left to right.
const TButtonDesign Buttons[] = {
    {&TPlainTextWorkspace::cb_search, "cb_search", u"查找(&F)", 61},
    {&TPlainTextWorkspace::cb_replace, "cb_replace", u"替换(&R)", 61},
    {&TPlainTextWorkspace::cb_open, "cb_open", u"打开文件(&O)", 85},
    {&TPlainTextWorkspace::cb_pick, "cb_pick", u"数据提取(&P)", 85},
    {&TPlainTextWorkspace::cb_analyse, "cb_analyse", u"数据插入(&I)", 85},
    {&TPlainTextWorkspace::cb_save, "cb_save", u"保存文件(&S)", 85},
};

// A command button is disabled while its command runs and enabled again however it ends.
class TBusyButton {
public:
    explicit TBusyButton(QPushButton* button) : FButton(button) { FButton->setEnabled(false); }
    ~TBusyButton() { FButton->setEnabled(true); }
    TBusyButton(const TBusyButton&) = delete;
    TBusyButton& operator=(const TBusyButton&) = delete;

private:
    QPushButton* FButton;
};

// The scroll bars' positions, put back when the edits below them are done: the user keeps
// looking at the same part of the text.
class TScrollKeeper {
public:
    explicit TScrollKeeper(QPlainTextEdit* editor)
        : FEditor(editor), FHorizontal(editor->horizontalScrollBar()->value()),
          FVertical(editor->verticalScrollBar()->value()) {}
    ~TScrollKeeper() {
        FEditor->horizontalScrollBar()->setValue(FHorizontal);
        FEditor->verticalScrollBar()->setValue(FVertical);
    }
    TScrollKeeper(const TScrollKeeper&) = delete;
    TScrollKeeper& operator=(const TScrollKeeper&) = delete;

private:
    QPlainTextEdit* FEditor;
    int FHorizontal;
    int FVertical;
};

// The editor's text as it stands, as bytes of the code page with each line break as lineBreak,
// handed to put in parts of about partChars characters that end at the end of a line (so no
// part cuts a character in two), with how far through the text the part reaches. The text of
// the blocks is raw (plain text would turn non-breaking spaces into spaces). Walking the blocks
// never holds the whole text a second time, as one string or as bytes. False when put said stop.
bool PutEditorBytes(const QTextDocument& document, const std::string& lineBreak, size_t partChars,
                    const std::function<bool(std::string_view bytes, double share)>& put) {
    const QString breakText = QString::fromLatin1(lineBreak.data(), static_cast<qsizetype>(lineBreak.size()));
    const double total = std::max(document.characterCount(), 1);
    QString part;
    for (QTextBlock block = document.firstBlock(); block.isValid();) {
        part += block.text();
        const QTextBlock next = block.next();
        if (next.isValid()) part += breakText;
        if (!next.isValid() || static_cast<size_t>(part.size()) >= partChars) {
            const double share = static_cast<double>(block.position() + block.length()) / total;
            if (!put(CodePage::FromQString(part), share)) return false;
            part.resize(0); // keeps its room for the next part
        }
        block = next;
    }
    return true;
}

std::string EditorBytes(const QTextDocument& document, const std::string& lineBreak, size_t partChars) {
    std::string bytes;
    PutEditorBytes(document, lineBreak, partChars, [&](std::string_view part, double) {
        bytes += part;
        return true;
    });
    return bytes;
}

// The workspace's editor. A byte that does not form a character of the code page is carried as
// a character of its own (see CodePage), which fonts have no picture for: it is shown as a
// replacement mark in a colour of its own, so the user sees where such bytes are.
class TWorkspaceEditor : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPlainTextEdit::paintEvent(event);
        QPainter painter(viewport());
        const QPointF offset = contentOffset();
        const int bottom = viewport()->height();
        for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
            const QRectF box = blockBoundingGeometry(block).translated(offset);
            if (box.top() > bottom) break;
            const QString text = block.text();
            const QTextLayout* layout = block.layout();
            if (!layout) continue;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (!CodePage::IsEscape(text[i])) continue;
                const QTextLine line = layout->lineForTextPosition(static_cast<int>(i));
                if (!line.isValid()) continue;
                const qreal left = line.cursorToX(static_cast<int>(i));
                const qreal right = line.cursorToX(static_cast<int>(i + 1));
                const QRectF mark(box.left() + std::min(left, right), box.top() + line.y(),
                                  std::max(std::abs(right - left), 1.0), line.height());
                painter.fillRect(mark, QColor(255, 224, 224));
                painter.setPen(QColor(200, 0, 0));
                painter.drawText(mark, Qt::AlignCenter, QString(QChar::ReplacementCharacter));
            }
        }
    }
};

// Replaces only what lies between the common beginning and end of the block's text and the new
// text: a command changes a few characters of a line, and small edits keep a large text quick
// to change and the undo history small.
void ReplaceBlockText(QTextCursor& cursor, const QTextBlock& block, const QString& text) {
    const QString old = block.text();
    if (old == text) return;
    const qsizetype shorter = std::min(old.size(), text.size());
    qsizetype head = 0;
    while (head < shorter && old[head] == text[head]) ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) ++tail;
    // Never cut a character of two UTF-16 units in half.
    if (head > 0 && old[head - 1].isHighSurrogate()) --head;
    if (tail > 0 && old[old.size() - tail].isLowSurrogate()) --tail;
    cursor.setPosition(block.position() + static_cast<int>(head));
    cursor.setPosition(block.position() + static_cast<int>(old.size() - tail), QTextCursor::KeepAnchor);
    cursor.insertText(text.mid(head, text.size() - head - tail));
}

// A new text put into the editor in parts, in front of the text it holds, without undo steps:
// the document grows by the new text alone, which is never held whole anywhere else, and the
// old text stays until the new one is complete. Commit drops the old text and shows the new one
// from the top; without it the new text goes again and the editor is as it was (but for its undo
// history, which the new text would have replaced anyway).
class TEditorLoad {
public:
    explicit TEditorLoad(QPlainTextEdit* editor)
        : FEditor(editor), FDocument(editor->document()), FCursor(FDocument),
          FAnchor(editor->textCursor().anchor()), FPosition(editor->textCursor().position()),
          FHorizontal(editor->horizontalScrollBar()->value()), FVertical(editor->verticalScrollBar()->value()) {
        // The progress dialog lets events through: nothing is painted from a half-made document.
        FEditor->setUpdatesEnabled(false);
        FDocument->setUndoRedoEnabled(false);
        FCursor.beginEditBlock();
        FBlockFormat = FCursor.blockFormat();
        FCharFormat = FCursor.charFormat();
    }
    TEditorLoad(const TEditorLoad&) = delete;
    TEditorLoad& operator=(const TEditorLoad&) = delete;

    // Line by line, as the editor takes a text whole: CR LF, a lone CR and a lone LF each end a
    // line. One line break in the text is one block separator in the document, nothing more.
    void Insert(QStringView text) {
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c != u'\r' && c != u'\n') continue;
            if (i > start) FCursor.insertText(text.mid(start, i - start).toString(), FCharFormat);
            FCursor.insertBlock(FBlockFormat, FCharFormat);
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = i + 1;
        }
        if (start < text.size()) FCursor.insertText(text.mid(start).toString(), FCharFormat);
    }

    void Commit() { FCommitted = true; }

    ~TEditorLoad() {
        // The new text ends where the old one begins, in a block of its own.
        FCursor.insertBlock(FBlockFormat, FCharFormat);
        const int oldStart = FCursor.position();
        if (FCommitted) {
            FCursor.setPosition(oldStart - 1);
            FCursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        } else {
            FCursor.setPosition(0);
            FCursor.setPosition(oldStart, QTextCursor::KeepAnchor);
        }
        FCursor.removeSelectedText();
        FCursor.endEditBlock();
        FDocument->setUndoRedoEnabled(true);
        QTextCursor cursor(FDocument);
        if (!FCommitted) {
            cursor.setPosition(FAnchor);
            cursor.setPosition(FPosition, QTextCursor::KeepAnchor);
        }
        FEditor->setTextCursor(cursor);
        FEditor->setUpdatesEnabled(true);
        FEditor->horizontalScrollBar()->setValue(FCommitted ? 0 : FHorizontal);
        FEditor->verticalScrollBar()->setValue(FCommitted ? 0 : FVertical);
    }

private:
    QPlainTextEdit* FEditor;
    QTextDocument* FDocument;
    QTextCursor FCursor;
    QTextBlockFormat FBlockFormat;
    QTextCharFormat FCharFormat;
    int FAnchor, FPosition, FHorizontal, FVertical;
    bool FCommitted = false;
};

} // namespace

TPlainTextWorkspace::TPlainTextWorkspace(IWorkspaceWindow& window) : FWindow(window) {
    setObjectName(QStringLiteral("TabSheet2"));
    CreateButtonBar();
    CreateEditor();
    CreateMenu();
    CreateDialogs();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ButtonBar);
    layout->addWidget(RichEdit1, 1);
}

void TPlainTextWorkspace::CreateButtonBar() {
    ButtonBar = new QWidget(this);
    ButtonBar->setObjectName(QStringLiteral("ButtonBar"));
    ButtonBar->setFixedHeight(ButtonBarHeight);
    auto* bar = new QHBoxLayout(ButtonBar);
    bar->setContentsMargins(4, 0, 4, 0);
    bar->setSpacing(4);
    for (const TButtonDesign& design : Buttons) {
        auto* button = new QPushButton(QString::fromUtf16(design.Caption), ButtonBar);
        button->setObjectName(QLatin1String(design.Name));
        button->setFixedSize(design.Width, ButtonHeight);
        // Enter belongs to the editor on this tab, not to the window's default button.
        button->setAutoDefault(false);
        bar->addWidget(button, 0, Qt::AlignVCenter);
        this->*design.Member = button;
    }
    bar->addStretch(1);

    Bind(cb_search, &TPlainTextWorkspace::cb_searchClick);
    Bind(cb_replace, &TPlainTextWorkspace::cb_replaceClick);
    Bind(cb_open, &TPlainTextWorkspace::cb_openClick);
    Bind(cb_pick, &TPlainTextWorkspace::cb_pickClick);
    Bind(cb_analyse, &TPlainTextWorkspace::cb_analyseClick);
    Bind(cb_save, &TPlainTextWorkspace::cb_saveClick);
}

void TPlainTextWorkspace::CreateEditor() {
    RichEdit1 = new TWorkspaceEditor(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setFont(SongFont(FontPixels));
    // Long lines wrap at the right edge on screen, even without a blank to wrap at; the lines
    // of the text stay as they are.
    RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    RichEdit1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setTabChangesFocus(false);
    RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TPlainTextWorkspace::CreateMenu() {
    MenuDeal = new QMenu(RichEdit1);
    MenuDeal->setObjectName(QStringLiteral("MenuDeal"));
    const auto item = [this](const char* name, const char16_t* caption,
                             void (TPlainTextWorkspace::*handler)()) {
        QAction* action = MenuDeal->addAction(QString::fromUtf16(caption));
        action->setObjectName(QLatin1String(name));
        Bind(action, handler);
        return action;
    };
    mClear = item("mClear", u"清空(&F)", &TPlainTextWorkspace::mClearClick);
    MenuDeal->addSeparator();
    mCut = item("mCut", u"剪切(&X)", &TPlainTextWorkspace::mCutClick);
    mCopy = item("mCopy", u"复制(&C)", &TPlainTextWorkspace::mCopyClick);
    mPaste = item("mPaste", u"粘贴(&P)", &TPlainTextWorkspace::mPasteClick);
    mDelete = item("mDelete", u"删除(&D)", &TPlainTextWorkspace::mDeleteClick);
    MenuDeal->addSeparator();
    mAll = item("mAll", u"全选(&A)", &TPlainTextWorkspace::mAllClick);

    // A scroll area reports the menu's position in its viewport's coordinates.
    connect(RichEdit1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        RichEdit1ContextPopup();
        MenuDeal->popup(RichEdit1->viewport()->mapToGlobal(pos));
    });
}

void TPlainTextWorkspace::CreateDialogs() {
    FindDialog1 = new TFindDialog(this);
    ReplaceDialog1 = new TReplaceDialog(this);
    FindDialog1->OnFind = [this] { Guarded(&TPlainTextWorkspace::FindDialog1Find); };
    ReplaceDialog1->OnFind = [this] { Guarded(&TPlainTextWorkspace::ReplaceDialog1Find); };
    ReplaceDialog1->OnReplace = [this](bool all) {
        RunGuarded([this, all] { ReplaceDialog1Replace(all); });
    };
}

void TPlainTextWorkspace::Guarded(void (TPlainTextWorkspace::*handler)()) {
    RunGuarded([this, handler] { (this->*handler)(); });
}

void TPlainTextWorkspace::Bind(QPushButton* button, void (TPlainTextWorkspace::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { Guarded(handler); });
}

void TPlainTextWorkspace::Bind(QAction* action, void (TPlainTextWorkspace::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] { Guarded(handler); });
}

// ---- The text ---------------------------------------------------------------------------------

std::string TPlainTextWorkspace::Text() const {
    return FFileForm.Bom + EditorBytes(*RichEdit1->document(), FFileForm.LineBreak, FilePartBytes);
}

std::string TPlainTextWorkspace::LineText() const {
    return EditorBytes(*RichEdit1->document(), "\n", FilePartBytes);
}

void TPlainTextWorkspace::PutBackChangedLines(const TWorkspaceLines& lines) {
    const std::vector<int> changed = lines.ChangedLines();
    if (changed.empty()) return;
    const TScrollKeeper keeper(RichEdit1);
    QTextDocument* document = RichEdit1->document();
    QTextCursor cursor(document);
    // One step to undo, and one layout update at the end instead of one per line.
    cursor.beginEditBlock();
    // From the last line up: a new text with a line break adds blocks, which moves the numbers
    // of the blocks below it, never of those above.
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        const QTextBlock block = document->findBlockByNumber(*it);
        if (block.isValid()) ReplaceBlockText(cursor, block, CodePage::ToQString(lines.Line(*it)));
    }
    cursor.endEditBlock();
}

// ---- Open and save ----------------------------------------------------------------------------

void TPlainTextWorkspace::cb_openClick() {
    TOpenDialog& dialog = FWindow.WorkspaceOpenDialog();
    dialog.Filter = QStringLiteral("客户信息文件(*.txt;*.rtf)|*.txt;*.rtf");
    if (!dialog.Execute()) return;
    // A file that cannot be read leaves an empty workspace.
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(PathBytes(dialog.FileName), fmOpenRead);
    } catch (...) {
        RichEdit1->clear();
        FFileForm = {};
        throw;
    }
    // Read, converted and put into the editor part by part; a cancelled open leaves the
    // workspace as it was.
    TFileProgress progress(window(), QStringLiteral("正在打开文件……"), OnFileProgress);
    TEditorLoad load(RichEdit1);
    bool first = true;
    std::string head;
    TLineBreakCounts kinds;
    size_t undecodable = 0;
    const bool read = ReadLinesInParts(
        *file, FilePartBytes, [&](double share) { return progress.Step(share); },
        [&](std::string_view part, double share) {
            if (first) {
                first = false;
                head = std::string(part.substr(0, 4));
                part.remove_prefix(TextFileForm(head, {}).Bom.size());
            }
            kinds += CountLineBreaks(part);
            size_t bad = 0;
            load.Insert(CodePage::ToQString(part, &bad));
            undecodable += bad;
            return progress.Step(share);
        });
    if (!read) return;
    FFileForm = TextFileForm(head, kinds);
    load.Commit();
    // Said once, as the file comes in: the marks in the text show where. What was said of an
    // earlier file goes with it.
    if (undecodable)
        FWindow.ShowWorkspaceStatus(QStringLiteral("文件含有 %1 个无法按 %2 显示的字节，已原样保留")
                                        .arg(undecodable)
                                        .arg(QString::fromStdString(CodePage::MimeName())));
    else if (FToldOfBytesKept)
        FWindow.ShowWorkspaceStatus(QString());
    FToldOfBytesKept = undecodable > 0;
}

void TPlainTextWorkspace::cb_saveClick() {
    TSaveDialog& dialog = FWindow.WorkspaceSaveDialog();
    dialog.Filter = QStringLiteral("客户信息文件(*.txt)|*.txt");
    if (!dialog.Execute()) return;
    const TTxtPath path = WithTxtExtension(PathBytes(dialog.FileName));
    // The dialog asked about the name as chosen; the name written may be another one.
    if (AskBeforeReplacing(path) &&
        !AskYesNo(window(), QString::fromUtf8(kReplaceQuestion).arg(QFile::decodeName(path.Path.c_str()))))
        return;
    if (IsReadOnlyFile(path.Path) && !AskYesNo(window(), QString::fromUtf8(kReadOnlyQuestion))) return;
    TFileProgress progress(window(), QStringLiteral("正在保存文件……"), OnFileProgress);
    if (!progress.Step(0)) return;
    // Converted and written part by part, so the text is never held twice. A cancelled save
    // removes its unfinished copy; the file stays as it was.
    const QTextDocument& document = *RichEdit1->document();
    WriteFileInParts(path.Path, [&](const std::function<bool(std::string_view)>& put, bool mayStop) {
        return put(FFileForm.Bom) &&
               PutEditorBytes(document, FFileForm.LineBreak, FilePartBytes, [&](std::string_view bytes, double share) {
                   return put(bytes) && (progress.Step(share) || !mayStop);
               });
    });
}

// ---- Extraction and insertion -----------------------------------------------------------------

void TPlainTextWorkspace::SpeedButton3Click() {
    TOpenDialog& dialog = FWindow.WorkspaceOpenDialog();
    dialog.Filter = QStringLiteral("邮件地址列表文件(*.lst;*.txt)|*.lst;*.txt");
    if (dialog.Execute()) FWindow.SetWorkspaceEditText(TWorkspaceEdit::sle_mailist, dialog.FileName);
}

void TPlainTextWorkspace::SpeedButton4Click() {
    TSaveDialog& dialog = FWindow.WorkspaceSaveDialog();
    dialog.Filter = QStringLiteral("信息提取结果文件(*.txt)|*.txt");
    if (dialog.Execute()) FWindow.SetWorkspaceEditText(TWorkspaceEdit::sle_infofile, dialog.FileName);
}

void TPlainTextWorkspace::cb_pickClick() {
    const TWorkspaceLines lines(LineText());
    const TPickJob job = PreparePick(lines, PathBytes(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_mailist)),
                                     PathBytes(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_infofile)));
    if (!job.Refusal.empty()) {
        ShowMessageBox(window(), QString::fromUtf8(job.Refusal.c_str()));
        return;
    }
    const TBusyButton busy(cb_pick);
    const int records =
        RunPick(lines, job, CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_mailabel)));
    FWindow.ShowWorkspaceStatus(QStringLiteral("数据提取完成：%1 条记录").arg(records));
}

void TPlainTextWorkspace::cb_analyseClick() {
    const TBusyButton busy(cb_analyse);
    TWorkspaceLines lines(LineText());
    const int groups =
        RunInsertion(lines, CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_row)),
                     CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_column)),
                     CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_insertcont)));
    PutBackChangedLines(lines);
    FWindow.ShowWorkspaceStatus(QStringLiteral("数据插入完成：%1 组").arg(groups));
}

// ---- Find and replace -------------------------------------------------------------------------

void TPlainTextWorkspace::cb_searchClick() {
    FindDialog1->Execute();
}

void TPlainTextWorkspace::cb_replaceClick() {
    ReplaceDialog1->Execute();
}

void TPlainTextWorkspace::FindDialog1Find() {
    FindNext(*FindDialog1);
}

void TPlainTextWorkspace::ReplaceDialog1Find() {
    FindNext(*ReplaceDialog1);
}

void TPlainTextWorkspace::FindNext(const TFindDialog& dialog) {
    const std::string search = CodePage::FromQString(dialog.FindText());
    const TFindOptions options = dialog.Options();
    const QTextCursor selection = RichEdit1->textCursor();
    const int start = static_cast<int>(
        SearchStart(static_cast<size_t>(selection.selectionStart()),
                    static_cast<size_t>(selection.selectionEnd() - selection.selectionStart())));
    // Line by line: a match never spans a line break, and the search stops at the first match
    // instead of converting the whole text first.
    QTextBlock block = RichEdit1->document()->findBlock(start);
    int from = start - block.position();
    for (; block.isValid(); block = block.next(), from = 0) {
        const QString text = block.text();
        const std::string head = CodePage::FromQString(text.left(from));
        const std::string line = head + CodePage::FromQString(text.mid(from));
        const auto match = FindNextMatch(line, search, options, head.size());
        if (!match) continue;
        // Back from bytes of the code page to the editor's positions.
        const std::string_view bytes(line);
        const int begin = block.position() + static_cast<int>(CodePage::ToQString(bytes.substr(0, *match)).size());
        const int length = static_cast<int>(CodePage::ToQString(bytes.substr(*match, search.size())).size());
        QTextCursor found(RichEdit1->document());
        found.setPosition(begin);
        found.setPosition(begin + length, QTextCursor::KeepAnchor);
        // The dialogs stay open while the user goes to another tab: show the match.
        FWindow.ShowWorkspace();
        RichEdit1->setFocus(Qt::OtherFocusReason);
        RichEdit1->setTextCursor(found);
        RichEdit1->ensureCursorVisible();
        return;
    }
}

void TPlainTextWorkspace::ReplaceDialog1Replace(bool replaceAll) {
    const QString replacement = ReplaceDialog1->ReplaceText();
    QTextCursor cursor = RichEdit1->textCursor();
    if (cursor.hasSelection()) {
        cursor.insertText(replacement);
        RichEdit1->setTextCursor(cursor);
    }
    if (!replaceAll) return;
    TWorkspaceLines lines(LineText());
    ReplaceAllMatches(lines, CodePage::FromQString(ReplaceDialog1->FindText()),
                      CodePage::FromQString(replacement), ReplaceDialog1->Options());
    PutBackChangedLines(lines);
    // Every match is replaced and nothing is selected; the next find starts at the top.
    cursor = RichEdit1->textCursor();
    cursor.clearSelection();
    RichEdit1->setTextCursor(cursor);
}

// ---- The context menu -------------------------------------------------------------------------

void TPlainTextWorkspace::RichEdit1ContextPopup() {
    const TMenuDealEnabling enabling =
        MenuDealEnabling(RichEdit1->textCursor().hasSelection(), !RichEdit1->document()->isEmpty());
    mClear->setEnabled(enabling.Clear);
    mCut->setEnabled(enabling.Cut);
    mCopy->setEnabled(enabling.Copy);
    mPaste->setEnabled(enabling.Paste);
    mDelete->setEnabled(enabling.Delete);
    mAll->setEnabled(enabling.All);
}

void TPlainTextWorkspace::mClearClick() {
    // At once and without a question, but as one step that undo takes back.
    QTextCursor cursor(RichEdit1->document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    RichEdit1->setTextCursor(cursor);
}

void TPlainTextWorkspace::mCutClick() {
    RichEdit1->cut();
}

void TPlainTextWorkspace::mCopyClick() {
    RichEdit1->copy();
}

void TPlainTextWorkspace::mPasteClick() {
    RichEdit1->paste();
}

void TPlainTextWorkspace::mDeleteClick() {
    QTextCursor cursor = RichEdit1->textCursor();
    cursor.removeSelectedText();
    RichEdit1->setTextCursor(cursor);
}

void TPlainTextWorkspace::mAllClick() {
    RichEdit1->selectAll();
}
