#pragma once
// The rich-text editor of an HTML body: a QTextEdit under a small toolbar (font, size, bold,
// italic, underline, colour, alignment, bullet list, link, picture). The dialogs it needs (a
// colour, a link's address, a picture file) are asked through functions the window sets, so
// tests answer them without a modal dialog.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QFontComboBox;
class QTextCharFormat;
class QTextEdit;
class QToolButton;

class THtmlEditor : public QWidget {
    Q_OBJECT
public:
    explicit THtmlEditor(QWidget* parent = nullptr);

    // The HTML as the editor writes it.
    QString Html() const;
    // Shows html; its relative picture paths start at folder (the folder of the file it came
    // from; empty for none).
    void SetHtml(const QString& html, const QString& folder = {});
    // Plain text, each line a paragraph.
    void SetPlainText(const QString& text);
    QString Folder() const { return FFolder; }
    // Whether there is anything in it.
    bool IsEmpty() const;

    // Puts the picture at path at the cursor.
    void InsertPicture(const QString& path);
    // Makes the selection (or, with none, the address itself) a link to url.
    void SetLink(const QString& url);

    QTextEdit* Edit() const { return FEdit; }

    std::function<std::optional<QColor>()> AskColor;
    std::function<std::optional<QString>()> AskLink;
    std::function<std::optional<QString>()> AskPicture;

signals:
    void Changed();

private:
    void Merge(const QTextCharFormat& format);
    void ShowFormat(const QTextCharFormat& format);
    void ShowAlignment();

    QTextEdit* FEdit;
    QFontComboBox* FFont;
    QComboBox* FSize;
    QToolButton *FBold, *FItalic, *FUnderline, *FColor, *FList, *FLink, *FPicture;
    QComboBox* FAlign;
    QString FFolder;
};
