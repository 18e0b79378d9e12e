#pragma once
// The workspace's editor, and the conversion between the text it holds (always UTF-8) and bytes
// of the system code page.

#include <Qsci/qsciscintillabase.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QByteArray;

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
    static const TEditorCodePage& Current();

    // Appends to out; counts into undecodable, when given, the bytes the code page cannot show.
    void ToEditor(std::string_view bytes, std::string& out, size_t* undecodable) const;
    void FromEditor(std::string_view utf8, std::string& out) const;

private:
    struct TUnit {
        char Bytes[4] = {};
        uint8_t Length = 0;
    };

    TEditorCodePage();
    static void Put(TUnit& unit, const QByteArray& bytes);

    std::vector<TUnit> FPairs;
    std::vector<TUnit> FBack;
};
