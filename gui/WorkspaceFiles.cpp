#include "gui/WorkspaceTab.h"

#include "core/AtomicFile.h"
#include "core/LineParts.h"
#include "gui/FileDialogs.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceProgress.h"
#include "gui/WorkspaceWindow.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string_view>

// The workspace tab's file opening and saving: a file of hundreds of megabytes is read, converted
// and written part by part, with a progress dialog that can stop it, and goes into the editor
// without ever being held twice.

namespace {

// The most lines of an opened text that are wrapped on screen.
constexpr int WrapLinesAtMost = 200000;

// The number of bytes of UTF-8 text that the code page's mapping carries as marks: bytes that
// form no character, and characters that a text widget would not give back as they are (what
// the mapping says of them stands for every widget of the program). Counted without building
// the text, as a file of UTF-8 goes into the editor as it is.
size_t CountUndecodableUtf8(std::string_view s) {
    size_t count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t length = 1;
        const char32_t c = CodePage::DecodeUtf8(s, i, length);
        if (c == CodePage::NotAChar) ++count;
        else if (!CodePage::EditorKeeps(c)) count += length;
        i += length;
    }
    return count;
}

// Where bytes of UTF-8 may be cut at or before end without cutting a character.
size_t Utf8CutAt(std::string_view s, size_t end) {
    if (end >= s.size()) return s.size();
    size_t cut = end;
    while (cut > 0 && end - cut < 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut > 0 ? cut : end;
}

// A new text put into a fresh document of the editor in parts, without undo steps. The old
// document stays until the new one is complete: Commit frees it and shows the new text from the
// top; without it the new document goes and the old one is back as it was, selection and view
// included.
class TEditorLoad {
public:
    TEditorLoad(TWorkspaceEditor* editor, size_t reserve)
        : FEditor(editor), FAnchor(editor->Anchor()), FCaret(editor->Caret()),
          FTop(editor->Send(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE)) {
        // The progress dialog lets events through: nothing is painted from a half-made document.
        FEditor->setUpdatesEnabled(false);
        FOld = FEditor->ReplaceDocument(true, reserve);
        FEditor->Send(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0);
    }
    TEditorLoad(const TEditorLoad&) = delete;
    TEditorLoad& operator=(const TEditorLoad&) = delete;

    void Append(std::string_view bytes) {
        FEditor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<uintptr_t>(bytes.size()), bytes.data());
    }

    void Commit() { FCommitted = true; }

    ~TEditorLoad() {
        if (FCommitted) {
            FEditor->DropDocument(FOld);
            // The old text's buffers go back to the system at once; what the allocator kept of
            // its small pieces (the line layouts, the undo history) goes back with them.
            ::malloc_trim(0);
            FEditor->Send(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1);
            FEditor->Send(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
            FEditor->SetSavePoint();
            FEditor->SetSelection(0, 0);
        } else {
            FEditor->RestoreDocument(FOld);
            FEditor->SetSelection(FAnchor, FCaret);
            FEditor->Send(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, static_cast<unsigned long>(FTop));
        }
        FEditor->UpdateLineNumberWidth();
        FEditor->setUpdatesEnabled(true);
    }

private:
    TWorkspaceEditor* FEditor;
    void* FOld = nullptr;
    size_t FAnchor, FCaret;
    long FTop;
    bool FCommitted = false;
};

} // namespace

void TWorkspaceTab::cb_openClick() {
    TOpenDialog& dialog = FWindow.WorkspaceOpenDialog();
    dialog.Filter = QStringLiteral("客户信息文件(*.txt;*.rtf)|*.txt;*.rtf");
    if (!dialog.Execute()) return;
    // A file that cannot be read leaves an empty workspace.
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(PathBytes(dialog.FileName), fmOpenRead);
    } catch (...) {
        RichEdit1->ReplaceDocument(false, 0);
        FFileForm = {};
        throw;
    }
    // Read, converted and put into the editor part by part; a cancelled open leaves the
    // workspace as it was.
    const bool utf8 = CodePage::Current() == CodePage::Kind::Utf8;
    const auto size = static_cast<size_t>(std::max<int64_t>(file->Size(), 0));
    // Room for the whole text at once, and some over: a text with no room left is moved into a
    // larger buffer the first time it is read whole. Converted from another code page the text
    // grows (two bytes of a double-byte character are three of UTF-8) by as much as its first
    // part did.
    constexpr size_t Spare = 64u << 10;
    TFileProgress progress(window(), QStringLiteral("正在打开文件……"), OnFileProgress);
    TEditorLoad load(RichEdit1, utf8 ? size + Spare : std::min(size, FilePartBytes) * 2 + Spare);
    bool first = true;
    std::string head;
    TLineBreakCounts breaks;
    size_t undecodable = 0;
    std::string converted;
    const bool read = ReadLinesInParts(
        *file, FilePartBytes, [&](double share) { return progress.Step(share); },
        [&](std::string_view part, double share) {
            if (first) {
                first = false;
                head = std::string(part.substr(0, 4));
                part.remove_prefix(TextFileForm(head, {}).Bom.size());
            }
            breaks += CountLineBreaks(part);
            if (utf8) {
                undecodable += CountUndecodableUtf8(part);
                load.Append(part);
            } else {
                converted.clear();
                TEditorCodePage::Current().ToEditor(part, converted, &undecodable);
                if (RichEdit1->Length() == 0 && !part.empty()) {
                    const double growth = static_cast<double>(converted.size()) / static_cast<double>(part.size());
                    RichEdit1->Send(QsciScintillaBase::SCI_ALLOCATE,
                                    static_cast<unsigned long>(static_cast<double>(size) * growth * 1.02) + Spare);
                }
                load.Append(converted);
            }
            return progress.Step(share);
        });
    if (!read) return;
    FFileForm = TextFileForm(head, breaks);
    RichEdit1->SetLineBreak(FFileForm.LineBreak);
    // Long lines wrap on screen, but the editor lays out every line of the text to wrap it (in
    // the background, a slice at a time): for a text of many lines that is tens of seconds of
    // work that slows every keystroke while it lasts. Such a text is shown unwrapped, with the
    // horizontal scroll bar; a customer file's lines are short.
    RichEdit1->SetWrapping(RichEdit1->LineCount() <= WrapLinesAtMost);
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

void TWorkspaceTab::cb_saveClick() {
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
    // Written part by part from the editor's own bytes (converted back part by part where the
    // code page is not UTF-8), so the text is never held twice. A cancelled save removes its
    // unfinished copy; the file stays as it was. The progress dialog is modal: the text does
    // not change while it is written.
    const std::string_view text = RichEdit1->Bytes();
    const double total = static_cast<double>(std::max<size_t>(text.size(), 1));
    const bool saved = WriteFileInParts(path.Path, [&](const std::function<bool(std::string_view)>& put, bool mayStop) {
        if (!put(FFileForm.Bom)) return false;
        for (size_t at = 0; at < text.size();) {
            const size_t end = Utf8CutAt(text, at + FilePartBytes);
            const std::string_view part = text.substr(at, end - at);
            if (!(CodePage::Current() == CodePage::Kind::Utf8 ? put(part) : put(FromEditor(part)))) return false;
            at = end;
            if (!progress.Step(static_cast<double>(at) / total) && mayStop) return false;
        }
        return text.empty() ? (progress.Step(1) || !mayStop) : true;
    });
    if (saved) RichEdit1->SetSavePoint();
}
