/*
 * Edits formatted text in a QTextEdit under a bar of format controls and exchanges it with the
 * caller as HTML or plain text. Control runs both ways: a user's action on the bar changes the
 * text, mostly through Merge, and a move of the cursor comes back through ShowFormat and
 * ShowAlignment to update the bar. The two directions don't set each other off, because the bar's
 * handlers listen to signals that Qt sends for user actions and not for values set by code.
 * Colour, link and picture are asked for through replaceable functions, whose empty answer leaves
 * the text as it was.
 */
#include "gui/HtmlEditor.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QTextList>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QToolButton* NewButton(QWidget* parent, const char* name, const QString& text, const QString& tip, bool checkable) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolTip(tip);
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    return button;
}

} // namespace

THtmlEditor::THtmlEditor(QWidget* parent) : QWidget(parent) {
    FEdit = new QTextEdit(this);
    FEdit->setObjectName(QStringLiteral("mle_html"));
    FEdit->setAcceptRichText(true);
    FEdit->setTabChangesFocus(false);

    FFont = new QFontComboBox(this);
    FFont->setObjectName(QStringLiteral("cmb_font"));
    FFont->setToolTip(QStringLiteral("字体"));
    FSize = new QComboBox(this);
    FSize->setObjectName(QStringLiteral("cmb_fontsize"));
    FSize->setToolTip(QStringLiteral("字号"));
    FSize->setEditable(true);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72}) FSize->addItem(QString::number(size));
    FBold = NewButton(this, "tb_bold", QStringLiteral("B"), QStringLiteral("粗体"), true);
    QFont bold = FBold->font();
    bold.setBold(true);
    FBold->setFont(bold);
    FItalic = NewButton(this, "tb_italic", QStringLiteral("I"), QStringLiteral("斜体"), true);
    QFont italic = FItalic->font();
    italic.setItalic(true);
    FItalic->setFont(italic);
    FUnderline = NewButton(this, "tb_underline", QStringLiteral("U"), QStringLiteral("下划线"), true);
    QFont underline = FUnderline->font();
    underline.setUnderline(true);
    FUnderline->setFont(underline);
    FColor = NewButton(this, "tb_color", QStringLiteral("A"), QStringLiteral("文字颜色"), false);
    FAlign = new QComboBox(this);
    FAlign->setObjectName(QStringLiteral("cmb_align"));
    FAlign->setToolTip(QStringLiteral("对齐"));
    // The order of these items matters as well as their data: ShowAlignment selects them by the
    // fixed positions 0 to 3.
    FAlign->addItem(QStringLiteral("左对齐"), int(Qt::AlignLeft));
    FAlign->addItem(QStringLiteral("居中"), int(Qt::AlignHCenter));
    FAlign->addItem(QStringLiteral("右对齐"), int(Qt::AlignRight));
    FAlign->addItem(QStringLiteral("两端对齐"), int(Qt::AlignJustify));
    FList = NewButton(this, "tb_list", QStringLiteral("• 列表"), QStringLiteral("项目列表"), true);
    FLink = NewButton(this, "tb_link", QStringLiteral("链接"), QStringLiteral("链接"), false);
    FPicture = NewButton(this, "tb_picture", QStringLiteral("插入图片"), QStringLiteral("插入图片"), false);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    for (QWidget* w : std::initializer_list<QWidget*>{FFont, FSize, FBold, FItalic, FUnderline, FColor, FAlign, FList,
                                                     FLink, FPicture})
        bar->addWidget(w);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(bar);
    layout->addWidget(FEdit, 1);

    // The dialog returns an invalid colour on Cancel, which becomes nullopt so that the handler
    // can tell it from a choice.
    AskColor = [this]() -> std::optional<QColor> {
        const QColor c = QColorDialog::getColor(FEdit->textColor(), this, QStringLiteral("文字颜色"));
        return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
    };
    AskLink = [this]() -> std::optional<QString> {
        bool ok = false;
        const QString url = QInputDialog::getText(this, QStringLiteral("链接"), QStringLiteral("链接地址:"),
                                                  QLineEdit::Normal, QStringLiteral("https://"), &ok);
        return ok ? std::optional<QString>(url) : std::nullopt;
    };

    // Each handler below fills a fresh format with just its own property. Merging it changes that
    // property alone, so making a word italic leaves its font, size and colour as they were.
    connect(FFont, &QFontComboBox::textActivated, this, [this](const QString& family) {
        QTextCharFormat f;
        f.setFontFamilies({family});
        Merge(f);
    });
    connect(FSize, &QComboBox::textActivated, this, [this](const QString& text) {
        // The box is editable, so the text may be anything: "10.5" is applied, while "abc"
        // converts to 0 and is dropped along with negative sizes.
        const double size = text.toDouble();
        if (size <= 0) return;
        QTextCharFormat f;
        f.setFontPointSize(size);
        Merge(f);
    });
    // This uses clicked and not toggled, since ShowFormat calls setChecked whenever the cursor
    // enters other text, and toggled would then write the format back into the document.
    connect(FBold, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        Merge(f);
    });
    connect(FItalic, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        Merge(f);
    });
    connect(FUnderline, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontUnderline(on);
        Merge(f);
    });
    connect(FColor, &QToolButton::clicked, this, [this] {
        if (!AskColor) return;
        const std::optional<QColor> c = AskColor();
        if (!c) return;
        QTextCharFormat f;
        f.setForeground(*c);
        Merge(f);
    });
    connect(FAlign, &QComboBox::activated, this, [this](int index) {
        FEdit->setAlignment(Qt::Alignment(FAlign->itemData(index).toInt()));
        FEdit->setFocus();
    });
    connect(FList, &QToolButton::clicked, this, [this](bool on) {
        QTextCursor cursor = FEdit->textCursor();
        // The edit block makes the change of list and the change of indent a single undo step.
        cursor.beginEditBlock();
        if (on) {
            cursor.createList(QTextListFormat::ListDisc);
        } else if (QTextList* list = cursor.currentList()) {
            list->remove(cursor.block());
            // The block format is read after the removal because a copy taken earlier would still
            // name the list and put the paragraph back into it. Qt turns the list's indent into
            // the paragraph's own on removal, so it is set to 0 to bring the text back to the
            // margin.
            QTextBlockFormat block = cursor.blockFormat();
            block.setIndent(0);
            cursor.setBlockFormat(block);
        }
        cursor.endEditBlock();
        FEdit->setFocus();
    });
    connect(FLink, &QToolButton::clicked, this, [this] {
        if (!AskLink) return;
        if (const std::optional<QString> url = AskLink(); url && !url->trimmed().isEmpty()) SetLink(url->trimmed());
    });
    connect(FPicture, &QToolButton::clicked, this, [this] {
        // This constructor gives AskPicture no default, unlike AskColor and AskLink; while it is
        // empty, a click does nothing.
        if (!AskPicture) return;
        if (const std::optional<QString> path = AskPicture(); path && !path->isEmpty()) InsertPicture(*path);
    });
    connect(FEdit, &QTextEdit::currentCharFormatChanged, this, &THtmlEditor::ShowFormat);
    connect(FEdit, &QTextEdit::cursorPositionChanged, this, &THtmlEditor::ShowAlignment);
    // Text loaded by SetHtml or SetPlainText raises this too, not only the user's typing, so a
    // listener can't take it as proof of an edit by hand.
    connect(FEdit, &QTextEdit::textChanged, this, &THtmlEditor::Changed);
}

QString THtmlEditor::Html() const { return FEdit->toHtml(); }

void THtmlEditor::SetHtml(const QString& html, const QString& folder) {
    FFolder = folder;
    // Relative pictures show from the folder the page came from, and stay relative in Html().
    FEdit->document()->setMetaInformation(QTextDocument::DocumentUrl,
                                          folder.isEmpty() ? QString() : QUrl::fromLocalFile(folder + '/').toString());
    FEdit->setHtml(html);
}

void THtmlEditor::SetPlainText(const QString& text) {
    // Plain text has no formatting: none of the last text's is carried over to it.
    FEdit->clear();
    // Qt keeps the current format in setPlainText when the cursor already stands at the start, as
    // it does after clear, so it has to be reset by hand before the text goes in.
    FEdit->setCurrentCharFormat(QTextCharFormat());
    FEdit->setPlainText(text);
}

// A picture counts as a character, so a page holding nothing else isn't empty; neither is one of
// spaces alone.
bool THtmlEditor::IsEmpty() const { return FEdit->document()->isEmpty(); }

void THtmlEditor::InsertPicture(const QString& path) {
    QTextImageFormat image;
    // The absolute path makes the picture independent of the page's folder, and Html() then
    // carries that full path. A relative path is completed from the program's working directory.
    image.setName(QFileInfo(path).absoluteFilePath());
    FEdit->textCursor().insertImage(image);
    FEdit->setFocus();
}

void THtmlEditor::SetLink(const QString& url) {
    QTextCursor cursor = FEdit->textCursor();
    QTextCharFormat f;
    f.setAnchor(true);
    f.setAnchorHref(url);
    f.setFontUnderline(true);
    f.setForeground(QColor(0, 0, 255));
    // With nothing selected, the address itself becomes the link's text at the cursor; the word
    // under the cursor isn't taken, as it would be in Merge. A selection keeps its text and its
    // other formatting, such as bold, and gains the link.
    if (!cursor.hasSelection()) {
        cursor.insertText(url, f);
        cursor.setCharFormat(QTextCharFormat());
        return;
    }
    cursor.mergeCharFormat(f);
    FEdit->setFocus();
}

// textCursor returns a copy, so selecting the word under it formats that word without showing a
// selection to the user. The second merge goes to the editor's own cursor, so what is typed next
// has the format too, even where there is no word.
void THtmlEditor::Merge(const QTextCharFormat& format) {
    QTextCursor cursor = FEdit->textCursor();
    if (!cursor.hasSelection()) cursor.select(QTextCursor::WordUnderCursor);
    cursor.mergeCharFormat(format);
    FEdit->mergeCurrentCharFormat(format);
    FEdit->setFocus();
}

void THtmlEditor::ShowFormat(const QTextCharFormat& format) {
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty()) FFont->setCurrentFont(QFont(families.first()));
    // A format that sets no point size reports 0; the box then keeps the size it showed before, as
    // the font box does when no family is set.
    if (format.fontPointSize() > 0) FSize->setCurrentText(QString::number(format.fontPointSize()));
    // Weights above bold press the button as well, while a half-bold text at 600 leaves it up,
    // bold being 700.
    FBold->setChecked(format.fontWeight() >= QFont::Bold);
    FItalic->setChecked(format.fontItalic());
    FUnderline->setChecked(format.fontUnderline());
}

void THtmlEditor::ShowAlignment() {
    const Qt::Alignment a = FEdit->alignment();
    // The positions follow the items added in the constructor: right-aligned text gives 2.
    // Alignment flags that match none of the three tests, plain left among them, give 0.
    const int index = a & Qt::AlignHCenter ? 1 : a & Qt::AlignRight ? 2 : a & Qt::AlignJustify ? 3 : 0;
    FAlign->setCurrentIndex(index);
    FList->setChecked(FEdit->textCursor().currentList() != nullptr);
}
