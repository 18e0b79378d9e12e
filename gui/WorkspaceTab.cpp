#include "gui/WorkspaceTab.h"

#include "core/Extraction.h"
#include "core/GroupInsertion.h"
#include "core/TextSearch.h"
#include "core/WorkspaceCommands.h"
#include "core/WorkspaceLines.h"
#include "gui/FileDialogs.h"
#include "gui/FindReplaceDialogs.h"
#include "gui/GuardedHandler.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceProgress.h"
#include "gui/WorkspaceWindow.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

namespace {

constexpr int ButtonBarHeight = 34;
constexpr int ButtonHeight = 25;

struct TButtonDesign {
    QPushButton* TWorkspaceTab::*Member;
    const char* Name;
    const char16_t* Caption;
    int Width;
};
// The button bar, left to right.
const TButtonDesign Buttons[] = {
    {&TWorkspaceTab::cb_search, "cb_search", u"查找(&F)", 61},
    {&TWorkspaceTab::cb_replace, "cb_replace", u"替换(&R)", 61},
    {&TWorkspaceTab::cb_open, "cb_open", u"打开文件(&O)", 85},
    {&TWorkspaceTab::cb_pick, "cb_pick", u"数据提取(&P)", 85},
    {&TWorkspaceTab::cb_analyse, "cb_analyse", u"数据插入(&I)", 85},
    {&TWorkspaceTab::cb_save, "cb_save", u"保存文件(&S)", 85},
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

// The view, put back when the edits below it are done: the user keeps looking at the same part
// of the text.
class TViewKeeper {
public:
    explicit TViewKeeper(const TWorkspaceEditor* editor)
        : FEditor(editor), FTop(editor->Send(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE)),
          FLeft(editor->Send(QsciScintillaBase::SCI_GETXOFFSET)) {}
    ~TViewKeeper() {
        FEditor->Send(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, static_cast<unsigned long>(FTop));
        FEditor->Send(QsciScintillaBase::SCI_SETXOFFSET, static_cast<unsigned long>(FLeft));
    }
    TViewKeeper(const TViewKeeper&) = delete;
    TViewKeeper& operator=(const TViewKeeper&) = delete;

private:
    const TWorkspaceEditor* FEditor;
    long FTop;
    long FLeft;
};

// Line breaks of bytes made what the editor's typed line break is.
std::string WithLineBreaks(std::string_view bytes, const std::string& lineBreak) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += lineBreak;
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    return out;
}

// The next match at or after start, looked for in parts of about partBytes: between them step
// hears how much of the way is done, and stops the search when it says so (none is found then).
// A part is searched with a few bytes of the next one, so a match across the edge is found, and
// what stands after it is seen; a match found there is taken only from the next part on.
std::optional<size_t> FindInParts(std::string_view text, std::string_view search, TFindOptions options, size_t start,
                                  size_t partBytes, const std::function<bool(double share)>& step) {
    const double way = static_cast<double>(std::max<size_t>(text.size() - std::min(start, text.size()), 1));
    for (size_t from = start;;) {
        const size_t partEnd = std::min(text.size(), from + partBytes);
        const size_t viewEnd = std::min(text.size(), partEnd + search.size() + 4);
        const auto match = FindNextMatch(text.substr(0, viewEnd), search, options, from, TTextBytes::Utf8);
        if (match && (*match < partEnd || viewEnd == text.size())) return match;
        if (partEnd >= text.size()) return std::nullopt;
        from = partEnd;
        if (!step(static_cast<double>(from - start) / way)) return std::nullopt;
    }
}

} // namespace

// ---- The tab ----------------------------------------------------------------------------------

TWorkspaceTab::TWorkspaceTab(IWorkspaceWindow& window) : FWindow(window) {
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

void TWorkspaceTab::CreateButtonBar() {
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

    BindHandler(cb_search, this, &TWorkspaceTab::cb_searchClick);
    BindHandler(cb_replace, this, &TWorkspaceTab::cb_replaceClick);
    BindHandler(cb_open, this, &TWorkspaceTab::cb_openClick);
    BindHandler(cb_pick, this, &TWorkspaceTab::cb_pickClick);
    BindHandler(cb_analyse, this, &TWorkspaceTab::cb_analyseClick);
    BindHandler(cb_save, this, &TWorkspaceTab::cb_saveClick);
}

void TWorkspaceTab::CreateEditor() {
    RichEdit1 = new TWorkspaceEditor(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TWorkspaceTab::CreateMenu() {
    MenuDeal = new QMenu(RichEdit1);
    MenuDeal->setObjectName(QStringLiteral("MenuDeal"));
    const auto item = [this](const char* name, const char16_t* caption,
                             void (TWorkspaceTab::*handler)()) {
        QAction* action = MenuDeal->addAction(QString::fromUtf16(caption));
        action->setObjectName(QLatin1String(name));
        BindHandler(action, this, handler);
        return action;
    };
    mClear = item("mClear", u"清空(&F)", &TWorkspaceTab::mClearClick);
    MenuDeal->addSeparator();
    mCut = item("mCut", u"剪切(&X)", &TWorkspaceTab::mCutClick);
    mCopy = item("mCopy", u"复制(&C)", &TWorkspaceTab::mCopyClick);
    mPaste = item("mPaste", u"粘贴(&P)", &TWorkspaceTab::mPasteClick);
    mDelete = item("mDelete", u"删除(&D)", &TWorkspaceTab::mDeleteClick);
    MenuDeal->addSeparator();
    mAll = item("mAll", u"全选(&A)", &TWorkspaceTab::mAllClick);

    // A scroll area reports the menu's position in its viewport's coordinates.
    connect(RichEdit1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        RichEdit1ContextPopup();
        MenuDeal->popup(RichEdit1->viewport()->mapToGlobal(pos));
    });
}

void TWorkspaceTab::CreateDialogs() {
    FindDialog1 = new TFindDialog(this);
    ReplaceDialog1 = new TReplaceDialog(this);
    FindDialog1->OnFind = [this] { RunHandler(this, &TWorkspaceTab::FindDialog1Find); };
    ReplaceDialog1->OnFind = [this] { RunHandler(this, &TWorkspaceTab::ReplaceDialog1Find); };
    ReplaceDialog1->OnReplace = [this](bool all) {
        RunGuarded([this, all] { ReplaceDialog1Replace(all); });
    };
}

// ---- The text ---------------------------------------------------------------------------------

std::string TWorkspaceTab::ToEditor(std::string_view bytes) const {
    if (CodePage::Current() == CodePage::Kind::Utf8) return std::string(bytes);
    std::string utf8;
    TEditorCodePage::Current().ToEditor(bytes, utf8, nullptr);
    return utf8;
}

std::string TWorkspaceTab::FromEditor(std::string_view bytes) const {
    if (CodePage::Current() == CodePage::Kind::Utf8) return std::string(bytes);
    std::string out;
    TEditorCodePage::Current().FromEditor(bytes, out);
    return out;
}

std::string TWorkspaceTab::Text() const {
    return FFileForm.Bom + LineText();
}

std::string TWorkspaceTab::LineText() const {
    return FromEditor(RichEdit1->Bytes());
}

QString TWorkspaceTab::EditorLine(int line) const {
    const size_t start = RichEdit1->LineStart(line);
    const std::string_view bytes = RichEdit1->Range(start, RichEdit1->LineEnd(line) - start);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString TWorkspaceTab::EditorText() const {
    const std::string_view bytes = RichEdit1->Bytes();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void TWorkspaceTab::PutBackChangedLines(const TWorkspaceLines& lines) {
    const std::vector<int> changed = lines.ChangedLines();
    if (changed.empty()) return;
    const TViewKeeper keeper(RichEdit1);
    // One step to undo.
    RichEdit1->Send(QsciScintillaBase::SCI_BEGINUNDOACTION);
    // From the last line up: a new text with a line break adds lines, which moves the numbers
    // of the lines below it, never of those above.
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        if (*it >= RichEdit1->LineCount()) continue;
        const size_t start = RichEdit1->LineStart(*it);
        const size_t end = RichEdit1->LineEnd(*it);
        const std::string old(RichEdit1->Range(start, end - start));
        const std::string text = ToEditor(lines.Line(*it));
        if (old == text) continue;
        // Only what lies between the common beginning and end of the two: a command changes a
        // few bytes of a line, and small edits keep the undo history small. Never inside a
        // character.
        const size_t shorter = std::min(old.size(), text.size());
        size_t head = 0;
        while (head < shorter && old[head] == text[head]) ++head;
        size_t tail = 0;
        while (tail < shorter - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) ++tail;
        while (head > 0 && (static_cast<unsigned char>(old[head]) & 0xC0) == 0x80 && head < old.size()) --head;
        while (tail > 0 && (static_cast<unsigned char>(old[old.size() - tail]) & 0xC0) == 0x80) --tail;
        RichEdit1->ReplaceRange(start + head, end - tail, std::string_view(text).substr(head, text.size() - head - tail));
    }
    RichEdit1->Send(QsciScintillaBase::SCI_ENDUNDOACTION);
}

// ---- Extraction and insertion -----------------------------------------------------------------

void TWorkspaceTab::SpeedButton3Click() {
    TOpenDialog& dialog = FWindow.WorkspaceOpenDialog();
    dialog.Filter = QStringLiteral("邮件地址列表文件(*.lst;*.txt)|*.lst;*.txt");
    if (dialog.Execute()) FWindow.SetWorkspaceEditText(TWorkspaceEdit::sle_mailist, dialog.FileName);
}

void TWorkspaceTab::SpeedButton4Click() {
    TSaveDialog& dialog = FWindow.WorkspaceSaveDialog();
    dialog.Filter = QStringLiteral("信息提取结果文件(*.txt)|*.txt");
    if (dialog.Execute()) FWindow.SetWorkspaceEditText(TWorkspaceEdit::sle_infofile, dialog.FileName);
}

TWorkspaceLines TWorkspaceTab::EditorLines() const {
    // Under a UTF-8 code page the editor's bytes are the text's own: the lines are read where
    // they stand. Another code page needs its bytes back, converted once.
    if (CodePage::Current() == CodePage::Kind::Utf8) return TWorkspaceLines::Borrow(RichEdit1->Bytes());
    return TWorkspaceLines(LineText());
}

void TWorkspaceTab::cb_pickClick() {
    const TWorkspaceLines lines = EditorLines();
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

void TWorkspaceTab::cb_analyseClick() {
    const TBusyButton busy(cb_analyse);
    TWorkspaceLines lines = EditorLines();
    const int groups =
        RunInsertion(lines, CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_row)),
                     CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_column)),
                     CodePage::FromQString(FWindow.WorkspaceEditText(TWorkspaceEdit::sle_insertcont)));
    PutBackChangedLines(lines);
    FWindow.ShowWorkspaceStatus(QStringLiteral("数据插入完成：%1 组").arg(groups));
}

// ---- Find and replace -------------------------------------------------------------------------

void TWorkspaceTab::cb_searchClick() {
    FindDialog1->Execute();
}

void TWorkspaceTab::cb_replaceClick() {
    ReplaceDialog1->Execute();
}

void TWorkspaceTab::FindDialog1Find() {
    FindNext(*FindDialog1);
}

void TWorkspaceTab::ReplaceDialog1Find() {
    FindNext(*ReplaceDialog1);
}

void TWorkspaceTab::FindNext(const TFindDialog& dialog) {
    // The search text as the editor holds text; a match never spans a line break.
    const std::string search = ToEditor(CodePage::FromQString(dialog.FindText()));
    const size_t start = SearchStart(RichEdit1->SelectionStart(), RichEdit1->SelectionEnd() - RichEdit1->SelectionStart());
    std::optional<size_t> match;
    if (search.find_first_of("\r\n") == std::string::npos) {
        // The progress dialog is modal: the text stays as it is while it is searched.
        const std::string_view text = RichEdit1->Bytes();
        TFileProgress progress(window(), QStringLiteral("正在查找……"), OnSearchProgress);
        bool stopped = false;
        match = FindInParts(text, search, dialog.Options(), start, SearchPartBytes, [&](double share) {
            stopped = !progress.Step(share);
            return !stopped;
        });
        if (stopped) return;
    }
    if (!match) {
        FWindow.ShowWorkspaceStatus(QStringLiteral("找不到“%1”").arg(dialog.FindText()));
        return;
    }
    // The dialogs stay open while the user goes to another tab: show the match.
    FWindow.ShowWorkspace();
    RichEdit1->setFocus(Qt::OtherFocusReason);
    RichEdit1->ShowSelection(*match, *match + search.size());
}

void TWorkspaceTab::ReplaceDialog1Replace(bool replaceAll) {
    const std::string lineBreak = RichEdit1->LineBreak();
    const std::string replacement =
        WithLineBreaks(ToEditor(CodePage::FromQString(ReplaceDialog1->ReplaceText())), lineBreak);
    if (RichEdit1->HasSelection()) {
        const size_t start = RichEdit1->SelectionStart();
        RichEdit1->ReplaceRange(start, RichEdit1->SelectionEnd(), replacement);
        RichEdit1->ShowSelection(start + replacement.size(), start + replacement.size());
    }
    if (!replaceAll) return;
    const std::string search = ToEditor(CodePage::FromQString(ReplaceDialog1->FindText()));
    const TFindOptions options = ReplaceDialog1->Options();
    int count = 0;
    if (!search.empty() && search.find_first_of("\r\n") == std::string::npos) {
        const TViewKeeper keeper(RichEdit1);
        TFileProgress progress(window(), QStringLiteral("正在替换……"), OnSearchProgress);
        QElapsedTimer sinceStep;
        sinceStep.start();
        // One step to undo. Each match is replaced in place and the search goes on after the
        // inserted text: the text is never copied, and the editor's buffer moves only by the
        // few bytes in front of where the search goes on (which whole word looks at). The text
        // is looked through in parts, with the progress updated between them.
        RichEdit1->Send(QsciScintillaBase::SCI_BEGINUNDOACTION);
        for (size_t from = 0;;) {
            const size_t total = RichEdit1->Length();
            const size_t base = from >= 4 ? from - 4 : 0;
            const size_t partEnd = std::min(total, from + SearchPartBytes);
            const size_t viewEnd = std::min(total, partEnd + search.size() + 4);
            const std::string_view text = RichEdit1->Range(base, viewEnd - base);
            const auto match = FindNextMatch(text, search, options, from - base, TTextBytes::Utf8);
            const bool inPart = match && (base + *match < partEnd || viewEnd == total);
            if (inPart) {
                const size_t at = base + *match;
                RichEdit1->ReplaceRange(at, at + search.size(), replacement);
                from = at + replacement.size();
                ++count;
            } else {
                if (partEnd >= total) break;
                from = partEnd;
            }
            if (!inPart || sinceStep.elapsed() >= 50) {
                sinceStep.restart();
                if (!progress.Step(static_cast<double>(from) / static_cast<double>(std::max<size_t>(RichEdit1->Length(), 1))))
                    break;
            }
        }
        RichEdit1->Send(QsciScintillaBase::SCI_ENDUNDOACTION);
    }
    // Every match is replaced and nothing is selected; the next find starts at the top.
    RichEdit1->SetSelection(RichEdit1->Caret(), RichEdit1->Caret());
    FWindow.ShowWorkspaceStatus(QStringLiteral("已替换 %1 处").arg(count));
}

// ---- The context menu -------------------------------------------------------------------------

void TWorkspaceTab::RichEdit1ContextPopup() {
    const TMenuDealEnabling enabling = MenuDealEnabling(RichEdit1->HasSelection(), RichEdit1->Length() > 0);
    mClear->setEnabled(enabling.Clear);
    mCut->setEnabled(enabling.Cut);
    mCopy->setEnabled(enabling.Copy);
    mPaste->setEnabled(enabling.Paste);
    mDelete->setEnabled(enabling.Delete);
    mAll->setEnabled(enabling.All);
}

void TWorkspaceTab::mClearClick() {
    // At once and without a question, but as one step that undo takes back.
    RichEdit1->Send(QsciScintillaBase::SCI_CLEARALL);
}

void TWorkspaceTab::mCutClick() {
    RichEdit1->Cut();
}

void TWorkspaceTab::mCopyClick() {
    RichEdit1->Copy();
}

void TWorkspaceTab::mPasteClick() {
    RichEdit1->Paste();
}

void TWorkspaceTab::mDeleteClick() {
    if (RichEdit1->HasSelection()) RichEdit1->SendScintilla(QsciScintillaBase::SCI_REPLACESEL, "");
}

void TWorkspaceTab::mAllClick() {
    RichEdit1->SelectAll();
}

