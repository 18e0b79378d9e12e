#include "gui/WorkspaceEditor.h"

#include "frame/NeoWin.h"
#include "platform/CodePage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QByteArray>
#include <QFontInfo>
#include <QStringEncoder>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int FontPixels = 13;

// The accessibility the editor component brings along asks for the text as characters from the
// top at every question, which a file of hundreds of megabytes cannot answer in time; the editor
// is described as a plain widget instead.
QAccessibleInterface* PlainEditorAccessible(const QString&, QObject* object) {
    if (auto* editor = qobject_cast<TWorkspaceEditor*>(object))
        return new QAccessibleWidget(editor, QAccessible::EditableText);
    return nullptr;
}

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

// ---- The code page ----------------------------------------------------------------------------

const TEditorCodePage& TEditorCodePage::Current() {
    if (CodePage::Current() == CodePage::Kind::Gb18030) {
        static const TEditorCodePage gb18030;
        return gb18030;
    }
    static const TEditorCodePage gbk;
    return gbk;
}

void TEditorCodePage::ToEditor(std::string_view bytes, std::string& out, size_t* undecodable) const {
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

void TEditorCodePage::FromEditor(std::string_view utf8, std::string& out) const {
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

TEditorCodePage::TEditorCodePage() : FPairs(126 * 191), FBack(0x10000) {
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

void TEditorCodePage::Put(TUnit& unit, const QByteArray& bytes) {
    unit.Length = static_cast<uint8_t>(std::min<qsizetype>(bytes.size(), 4));
    std::memcpy(unit.Bytes, bytes.constData(), unit.Length);
}
