#include "gui/WorkspaceTab.h"

#include "core/AtomicFile.h"
#include "core/Extraction.h"
#include "core/GroupInsertion.h"
#include "core/TextSearch.h"
#include "core/WorkspaceCommands.h"
#include "core/WorkspaceLines.h"
#include "frame/NeoWin.h"
#include "gui/FileDialogs.h"
#include "gui/FindReplaceDialogs.h"
#include "gui/GuardedHandler.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceWindow.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringEncoder>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace {

constexpr int FontPixels = 13;
constexpr int ButtonBarHeight = 34;
constexpr int ButtonHeight = 25;
// The most lines of an opened text that are wrapped on screen.
constexpr int WrapLinesAtMost = 200000;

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

// The editor's UTF-8 from bytes of a double-byte code page, and back: exactly what the code
// page's reversible mapping gives (through characters), without building the characters, which
// a file of hundreds of megabytes waits for. ASCII goes across as it is and each two-byte
// character is looked up in a table made once from the mapping itself; whatever else a line
// holds (a four-byte character, a byte that is no character) goes through the mapping from there
// to the end of the line. No character of the code pages holds a CR or an LF, so a line break is
// always where a character ends, and the mapping gives the same there as over the whole text.
class TEditorCodePage {
public:
    // The tables of the code page in force, made the first time it is.
    static const TEditorCodePage& Current() {
        if (CodePage::Current() == CodePage::Kind::Gb18030) {
            static const TEditorCodePage gb18030;
            return gb18030;
        }
        static const TEditorCodePage gbk;
        return gbk;
    }

    void ToEditor(std::string_view bytes, std::string& out, size_t* undecodable) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const size_t n = bytes.size();
        out.reserve(out.size() + n + n / 2);
        for (size_t i = 0; i < n;) {
            if (p[i] < 0x80) {
                size_t j = i;
                while (j < n && p[j] < 0x80) ++j;
                out.append(bytes.data() + i, j - i);
                i = j;
                continue;
            }
            if (CodePage::CharLength(bytes, i) == 2) {
                const TUnit& pair = FPairs[(p[i] - 0x81u) * 191u + (p[i + 1] - 0x40u)];
                if (pair.Length) {
                    out.append(pair.Bytes, pair.Length);
                    i += 2;
                    continue;
                }
            }
            size_t end = i;
            while (end < n && p[end] != '\r' && p[end] != '\n') ++end;
            size_t bad = 0;
            out += CodePage::ToQString(bytes.substr(i, end - i), &bad).toUtf8().toStdString();
            if (undecodable) *undecodable += bad;
            i = end;
        }
    }

    void FromEditor(std::string_view utf8, std::string& out) const {
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        const size_t n = utf8.size();
        out.reserve(out.size() + n);
        for (size_t i = 0; i < n;) {
            if (p[i] < 0x80) {
                size_t j = i;
                while (j < n && p[j] < 0x80) ++j;
                out.append(utf8.data() + i, j - i);
                i = j;
                continue;
            }
            size_t length = 1;
            char32_t c = CodePage::DecodeUtf8(utf8, i, length);
            if (c == CodePage::NotAChar) c = QChar::ReplacementCharacter;
            if (c >= CodePage::EscapeBase + 0x80u && c <= CodePage::EscapeBase + 0xFFu) {
                out += static_cast<char>(c - CodePage::EscapeBase);
            } else if (c < 0x10000) {
                const TUnit& unit = FBack[c];
                out.append(unit.Bytes, unit.Length);
            } else {
                const char32_t one[1] = {c};
                out += CodePage::FromQString(QString::fromUcs4(one, 1));
            }
            i += length;
        }
    }

private:
    struct TUnit {
        char Bytes[4] = {};
        uint8_t Length = 0;
    };

    TEditorCodePage() : FPairs(126 * 191), FBack(0x10000) {
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                if (CodePage::CharLength(std::string_view(bytes, 2), 0) != 2) continue;
                size_t bad = 0;
                const QByteArray utf8 = CodePage::ToQString(std::string_view(bytes, 2), &bad).toUtf8();
                // Only characters; a pair that is none goes through the mapping.
                if (bad == 0 && utf8.size() <= 4) Put(FPairs[(lead - 0x81) * 191 + (trail - 0x40)], utf8);
            }
        // Character by character, as the mapping encodes a run of them (the code pages keep no
        // state from one character to the next).
        QStringEncoder encoder(CodePage::MimeName().c_str(), QStringConverter::Flag::Stateless);
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const QChar character(static_cast<char16_t>(c));
            Put(FBack[c], encoder.encode(QStringView(&character, 1)));
        }
    }

    static void Put(TUnit& unit, const QByteArray& bytes) {
        unit.Length = static_cast<uint8_t>(std::min<qsizetype>(bytes.size(), 4));
        std::memcpy(unit.Bytes, bytes.constData(), unit.Length);
    }

    std::vector<TUnit> FPairs;
    std::vector<TUnit> FBack;
};

// Where bytes of UTF-8 may be cut at or before end without cutting a character.
size_t Utf8CutAt(std::string_view s, size_t end) {
    if (end >= s.size()) return s.size();
    size_t cut = end;
    while (cut > 0 && end - cut < 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut > 0 ? cut : end;
}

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

// The accessibility the editor component brings along asks for the text as characters from the
// top at every question, which a file of hundreds of megabytes cannot answer in time; the editor
// is described as a plain widget instead.
QAccessibleInterface* PlainEditorAccessible(const QString&, QObject* object) {
    if (auto* editor = qobject_cast<TWorkspaceEditor*>(object))
        return new QAccessibleWidget(editor, QAccessible::EditableText);
    return nullptr;
}

// The progress of an open or a save, shown only when it takes longer than a second. Its Cancel
// stops the work at the next part; the caller decides which parts may still be stopped.
class TFileProgress {
public:
    TFileProgress(QWidget* parent, const QString& label, const std::function<void(QProgressDialog&)>& onStep)
        : FDialog(label, QStringLiteral("取消"), 0, Steps, parent), FOnStep(onStep) {
        FDialog.setWindowModality(Qt::WindowModal);
        FDialog.setMinimumDuration(1000);
        FDialog.setAutoReset(false);
        FDialog.setValue(0);
    }
    TFileProgress(const TFileProgress&) = delete;
    TFileProgress& operator=(const TFileProgress&) = delete;

    // share: how much of the whole work is done, 0 to 1. False once the user cancelled.
    bool Step(double share) {
        FDialog.setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * Steps));
        if (FOnStep) FOnStep(FDialog);
        return !FDialog.wasCanceled();
    }

private:
    static constexpr int Steps = 1000;
    QProgressDialog FDialog;
    const std::function<void(QProgressDialog&)>& FOnStep;
};

// Reads a file part by part and hands each to take: parts of about partBytes that end after a
// line break, or at the end of the file. A part never ends between a CR and its LF, nor inside a
// character, as no byte of a multibyte character of the code pages is a CR or an LF. Before each
// read step hears, and with each part take, how much of the file is taken so far. False when
// step or take said stop.
bool ReadLinesInParts(TFileStream& file, size_t partBytes, const std::function<bool(double share)>& step,
                      const std::function<bool(std::string_view part, double share)>& take) {
    const double size = static_cast<double>(std::max<int64_t>(file.Size(), 1));
    const auto shareOf = [size](size_t bytes) { return std::min(static_cast<double>(bytes) / size, 1.0); };
    std::string buffer;
    size_t taken = 0;
    for (bool end = false; !end;) {
        if (!step(shareOf(taken))) return false;
        const size_t kept = buffer.size();
        buffer.resize(kept + partBytes);
        const int64_t n = std::max<int64_t>(file.Read(buffer.data() + kept, static_cast<int64_t>(partBytes)), 0);
        buffer.resize(kept + static_cast<size_t>(n));
        end = n == 0;
        size_t cut = buffer.size();
        if (!end) {
            // A CR last of all may be the first half of a CR LF.
            size_t last = buffer.find_last_of("\r\n");
            if (last != std::string::npos && last + 1 == buffer.size() && buffer[last] == '\r')
                last = last == 0 ? std::string::npos : buffer.find_last_of("\r\n", last - 1);
            cut = last == std::string::npos ? 0 : last + 1;
        }
        taken += cut;
        if (cut > 0 && !take(std::string_view(buffer).substr(0, cut), shareOf(taken))) return false;
        buffer.erase(0, cut);
    }
    return true;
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

// ---- The editor -------------------------------------------------------------------------------

using Sci = QsciScintillaBase;

TWorkspaceEditor::TWorkspaceEditor(QWidget* parent) : QsciScintillaBase(parent) {
    // Asked after the component's own (the last installed is asked first), which the first
    // editor installed.
    static const bool plainAccessible = [] {
        QAccessible::installFactory(PlainEditorAccessible);
        return true;
    }();
    (void)plainAccessible;
    // No notification of each change: nothing here needs one, and the component's accessibility
    // support would count characters from the top of the text for each.
    Send(SCI_SETMODEVENTMASK, 0);
    Send(SCI_USEPOPUP, SC_POPUP_NEVER);
    // Long lines wrap at the right edge on screen, even without a blank to wrap at; the lines
    // of the text stay as they are.
    SetWrapping(true);
    Send(SCI_SETVSCROLLBAR, 1);
    Send(SCI_SETHSCROLLBAR, 1);
    Send(SCI_SETUSETABS, 1);
    Send(SCI_SETPASTECONVERTENDINGS, 1);

    const QFont font = SongFont(FontPixels);
    setFont(font);
    const QFontInfo shown(font);
    const QByteArray family = shown.family().toUtf8();
    SendScintilla(SCI_STYLESETFONT, static_cast<uintptr_t>(STYLE_DEFAULT), family.constData());
    Send(SCI_STYLESETSIZEFRACTIONAL, STYLE_DEFAULT, std::lround(shown.pointSizeF() * 100));
    Send(SCI_STYLECLEARALL);

    // Line numbers in the first margin, nothing in the others.
    Send(SCI_SETMARGINTYPEN, 0, SC_MARGIN_NUMBER);
    for (unsigned long margin = 1; margin < 5; ++margin) Send(SCI_SETMARGINWIDTHN, margin, 0);

    // A byte that the code page's mapping carries as a character of its own is shown as its
    // value in a box, as the component shows a byte of a UTF-8 file that is no character.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const QByteArray mark = QString(QChar(static_cast<char16_t>(CodePage::EscapeBase + byte))).toUtf8();
        const QByteArray shown = QByteArray("x") + QByteArray::number(byte, 16).toUpper();
        SendScintilla(SCI_SETREPRESENTATION, mark.constData(), shown.constData());
    }

    ReplaceDocument(false, 0);
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { UpdateLineNumberWidth(); });
}

TWorkspaceEditor::~TWorkspaceEditor() = default;

void TWorkspaceEditor::SetWrapping(bool on) {
    Send(SCI_SETWRAPMODE, on ? SC_WRAP_WORD : SC_WRAP_NONE);
}

bool TWorkspaceEditor::Wrapping() const { return Send(SCI_GETWRAPMODE) != SC_WRAP_NONE; }

void TWorkspaceEditor::SetUpDocument() {
    Send(SCI_SETCODEPAGE, SC_CP_UTF8);
    Send(SCI_SETEOLMODE, SC_EOL_CRLF);
}

void* TWorkspaceEditor::ReplaceDocument(bool keepOld, size_t reserve) {
    void* old = SendScintillaPtrResult(SCI_GETDOCPOINTER);
    if (keepOld) SendScintilla(SCI_ADDREFDOCUMENT, 0ul, old);
    // Without styles: a byte of style for every byte of text would double the memory, and the
    // workspace shows plain text.
    const long document = Send(SCI_CREATEDOCUMENT, static_cast<unsigned long>(reserve), SC_DOCUMENTOPTION_STYLES_NONE);
    Send(SCI_SETDOCPOINTER, 0, document);
    Send(SCI_RELEASEDOCUMENT, 0, document);
    SetUpDocument();
    UpdateLineNumberWidth();
    return keepOld ? old : nullptr;
}

void TWorkspaceEditor::RestoreDocument(void* document) {
    SendScintilla(SCI_SETDOCPOINTER, 0ul, document);
    DropDocument(document);
    UpdateLineNumberWidth();
}

void TWorkspaceEditor::DropDocument(void* document) {
    if (document) SendScintilla(SCI_RELEASEDOCUMENT, 0ul, document);
}

size_t TWorkspaceEditor::Length() const { return static_cast<size_t>(Send(SCI_GETLENGTH)); }

std::string_view TWorkspaceEditor::Bytes() const {
    const size_t length = Length();
    const auto* data = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return {data ? data : "", data ? length : 0};
}

std::string_view TWorkspaceEditor::Range(size_t start, size_t length) const {
    const size_t total = Length();
    start = std::min(start, total);
    length = std::min(length, total - start);
    if (length == 0) return {};
    const auto* data = reinterpret_cast<const char*>(
        Send(SCI_GETRANGEPOINTER, static_cast<unsigned long>(start), static_cast<long>(length)));
    return {data, length};
}

int TWorkspaceEditor::LineCount() const { return static_cast<int>(Send(SCI_GETLINECOUNT)); }

size_t TWorkspaceEditor::LineStart(int line) const {
    return static_cast<size_t>(Send(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)));
}

size_t TWorkspaceEditor::LineEnd(int line) const {
    return static_cast<size_t>(Send(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line)));
}

size_t TWorkspaceEditor::Anchor() const { return static_cast<size_t>(Send(SCI_GETANCHOR)); }
size_t TWorkspaceEditor::Caret() const { return static_cast<size_t>(Send(SCI_GETCURRENTPOS)); }
size_t TWorkspaceEditor::SelectionStart() const { return static_cast<size_t>(Send(SCI_GETSELECTIONSTART)); }
size_t TWorkspaceEditor::SelectionEnd() const { return static_cast<size_t>(Send(SCI_GETSELECTIONEND)); }

void TWorkspaceEditor::SetSelection(size_t anchor, size_t caret) {
    // Without scrolling: the caller decides what the user sees.
    Send(SCI_SETANCHOR, static_cast<unsigned long>(anchor));
    Send(SCI_SETCURRENTPOS, static_cast<unsigned long>(caret));
}

void TWorkspaceEditor::ShowSelection(size_t anchor, size_t caret) {
    Send(SCI_SETSEL, static_cast<unsigned long>(anchor), static_cast<long>(caret));
}

void TWorkspaceEditor::ReplaceRange(size_t start, size_t end, std::string_view bytes) {
    Send(SCI_SETTARGETRANGE, static_cast<unsigned long>(start), static_cast<long>(end));
    SendScintilla(SCI_REPLACETARGET, static_cast<uintptr_t>(bytes.size()), bytes.data());
}

void TWorkspaceEditor::SetLineBreak(std::string_view lineBreak) {
    Send(SCI_SETEOLMODE, lineBreak == "\n" ? SC_EOL_LF : lineBreak == "\r" ? SC_EOL_CR : SC_EOL_CRLF);
}

std::string TWorkspaceEditor::LineBreak() const {
    switch (Send(SCI_GETEOLMODE)) {
    case SC_EOL_LF: return "\n";
    case SC_EOL_CR: return "\r";
    default: return "\r\n";
    }
}

bool TWorkspaceEditor::Modified() const { return Send(SCI_GETMODIFY) != 0; }
void TWorkspaceEditor::SetSavePoint() { Send(SCI_SETSAVEPOINT); }
void TWorkspaceEditor::Undo() { Send(SCI_UNDO); }
void TWorkspaceEditor::Cut() { Send(SCI_CUT); }
void TWorkspaceEditor::Copy() { Send(SCI_COPY); }
void TWorkspaceEditor::Paste() { Send(SCI_PASTE); }
void TWorkspaceEditor::SelectAll() { Send(SCI_SELECTALL); }

void TWorkspaceEditor::UpdateLineNumberWidth() {
    int digits = 1;
    for (int count = LineCount(); count >= 10; count /= 10) ++digits;
    if (digits == FNumberDigits) return;
    FNumberDigits = digits;
    const std::string sample = "_" + std::string(static_cast<size_t>(std::max(digits, 3)), '9');
    const long width = SendScintilla(SCI_TEXTWIDTH, static_cast<uintptr_t>(STYLE_LINENUMBER), sample.c_str());
    Send(SCI_SETMARGINWIDTHN, 0, width);
}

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

// ---- Open and save ----------------------------------------------------------------------------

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
