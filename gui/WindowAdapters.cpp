#include "gui/mainmail.h"

#include "core/HtmlBody.h"
#include "gui/HtmlEditor.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceTab.h"
#include "platform/CodePage.h"
#include "platform/Pump.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>

// The window's widgets lent to the core's send driver (ISendWindow) and to the workspace tab
// (IWorkspaceWindow): each edit found by its design name, its text as the core takes it (bytes
// of the system code page), and the window's message boxes and status bar.

// ---- The driver's window ----------------------------------------------------------------------

QLineEdit* TFormMain::Edit(TSendEdit edit) const {
    switch (edit) {
    case TSendEdit::sle_to: return sle_to;
    case TSendEdit::sle_cc: return sle_cc;
    case TSendEdit::sle_bcc: return sle_bcc;
    case TSendEdit::sle_subject: return sle_subject;
    case TSendEdit::sle_server: return sle_server;
    case TSendEdit::sle_port: return sle_port;
    case TSendEdit::sle_user: return sle_user;
    case TSendEdit::sle_passwd: return sle_passwd;
    case TSendEdit::sle_timeout: return sle_timeout;
    case TSendEdit::sle_name: return sle_name;
    case TSendEdit::sle_from: return sle_from;
    case TSendEdit::sle_logfile: return sle_logfile;
    case TSendEdit::sle_certpin: return sle_certpin;
    case TSendEdit::sle_header: return sle_header;
    case TSendEdit::sle_rate: return sle_rate;
    case TSendEdit::sle_interval: return sle_interval;
    case TSendEdit::sle_unsubscribe: return sle_unsubscribe;
    case TSendEdit::sle_suppress: return sle_suppress;
    case TSendEdit::mle_body:
    case TSendEdit::cmb_bodyformat:
    case TSendEdit::mle_html:
    case TSendEdit::sle_htmlfolder:
    case TSendEdit::mle_plain:
    case TSendEdit::cmb_security:
    case TSendEdit::chk_pipelining: break;
    }
    return nullptr;
}

std::string TFormMain::EditText(TSendEdit edit) const {
    if (edit == TSendEdit::chk_pipelining) return chk_pipelining->isChecked() ? "1" : "0";
    // The driver takes the mode by its number: "0" none, "1" STARTTLS, "2" SSL/TLS.
    if (edit == TSendEdit::cmb_security) return std::to_string(cmb_security->currentIndex());
    if (edit == TSendEdit::cmb_bodyformat) return HtmlBody() ? "1" : "0";
    // The editor's HTML in the code page, what the code page cannot hold as references.
    if (edit == TSendEdit::mle_html) return HtmlFromQString(mle_html->Html());
    if (edit == TSendEdit::sle_htmlfolder) return PathBytes(mle_html->Folder());
    // The window makes the plain part of an HTML body from the HTML.
    if (edit == TSendEdit::mle_plain) return {};
    if (edit != TSendEdit::mle_body) {
        const QLineEdit* line = Edit(edit);
        return line ? CodePage::FromQString(line->text()) : std::string();
    }
    // A list send asks for the body at every pass: it is converted again only when the memo
    // (or the code page) has changed since, so an edit during a send still counts from the next
    // pass.
    const std::string codePage = CodePage::MimeName();
    if (FBodyTextValid && codePage == FBodyCodePage) return FBodyText;
    // The memo keeps its lines with a bare line feed; everything downstream wants CR LF.
    // The raw text: plain text would turn non-breaking spaces into spaces.
    QString raw = mle_body->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const std::string text = CodePage::FromQString(raw);
    std::string lines;
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    FBodyText = std::move(lines);
    FBodyCodePage = codePage;
    FBodyTextValid = true;
    return FBodyText;
}

std::vector<std::string> TFormMain::AttachmentItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < lb_attach->count(); ++i) items.push_back(PathBytes(lb_attach->item(i)->text()));
    return items;
}

void TFormMain::ShowMessage(const std::string& text) {
    QString shown = CodePage::ToQString(text);
    // A failure that the status panel cannot show whole is read whole in the box that follows it.
    const QString failure = CodePage::ToQString(FDriver->ShownFailure());
    if (!failure.isEmpty() && StatusBar1->PanelText(2) == failure && StatusBar1->IsCut(2) && !shown.contains(failure))
        shown += QStringLiteral("\n\n") + failure;
    ShowMessageBox(this, shown);
}

bool TFormMain::AskYesNo(const std::string& text) { return ::AskYesNo(this, CodePage::ToQString(text)); }

bool TFormMain::AskSendQuestion(TSendQuestion question, const std::string& text) {
    return ::AskYesNo(this, CodePage::ToQString(text), YesIsDefault(question));
}

void TFormMain::SetStatusText(int panel, const std::string& text) {
    if (panel < 0 || panel >= StatusBar1->PanelCount()) return;
    // A list send says the same few texts for every message ("正在发送。。。", then how it went):
    // the latest ones are kept converted.
    const std::string codePage = CodePage::MimeName();
    for (const TConvertedText& known : FStatusTexts)
        if (known.Bytes == text && known.CodePage == codePage) {
            StatusBar1->SetPanelText(panel, known.Text);
            return;
        }
    TConvertedText& fresh = FStatusTexts[FStatusNext];
    FStatusNext = (FStatusNext + 1) % FStatusTexts.size();
    fresh = {text, codePage, CodePage::ToQString(text)};
    StatusBar1->SetPanelText(panel, fresh.Text);
}

void TFormMain::SetSendEnabled(bool enabled) {
    cb_send->setEnabled(enabled);
}

void TFormMain::SetProgress(int done, int total) {
    StatusBar1->SetProgress(done, total);
}

void TFormMain::FocusEdit(TSendEdit edit) {
    QWidget* widget = edit == TSendEdit::mle_html       ? static_cast<QWidget*>(mle_html->Edit())
                      : edit == TSendEdit::mle_body       ? static_cast<QWidget*>(mle_body)
                      : edit == TSendEdit::cmb_security ? static_cast<QWidget*>(cmb_security)
                                                        : Edit(edit);
    // An edit on another tab can only take the focus once its tab is in front.
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (PageControl1->widget(i)->isAncestorOf(widget)) PageControl1->setCurrentIndex(i);
    }
    widget->setFocus(Qt::OtherFocusReason);
}

void TFormMain::ProcessMessages() {
    ::ProcessMessages();
}

// ---- The workspace's window -------------------------------------------------------------------

QLineEdit* TFormMain::Edit(TWorkspaceEdit edit) const {
    switch (edit) {
    case TWorkspaceEdit::sle_mailist: return sle_mailist;
    case TWorkspaceEdit::sle_infofile: return sle_infofile;
    case TWorkspaceEdit::sle_mailabel: return sle_mailabel;
    case TWorkspaceEdit::sle_row: return sle_row;
    case TWorkspaceEdit::sle_column: return sle_column;
    case TWorkspaceEdit::sle_insertcont: return sle_insertcont;
    }
    return nullptr;
}

QString TFormMain::WorkspaceEditText(TWorkspaceEdit edit) const {
    return Edit(edit)->text();
}

void TFormMain::SetWorkspaceEditText(TWorkspaceEdit edit, const QString& text) {
    Edit(edit)->setText(text);
}

TOpenDialog& TFormMain::WorkspaceOpenDialog() {
    return OpenDialog1;
}

TSaveDialog& TFormMain::WorkspaceSaveDialog() {
    return SaveDialog1;
}

void TFormMain::ShowWorkspace() {
    PageControl1->setCurrentWidget(WorkspaceTab);
}

void TFormMain::ShowWorkspaceStatus(const QString& text) {
    StatusBar1->SetPanelText(2, text);
}
