#include "gui/mainmail.h"

#include "core/AtomicFile.h"
#include "core/SendJournal.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>

#include <cerrno>
#include <sys/stat.h>

// The sending tab's inputs kept as a draft in the state folder while they are typed, and put
// back when the window is made again: a crash or a power cut loses at most the last second of a
// message. An input added to the tab that belongs to the message gets its key here.

namespace {

// Folders made on the way to path are the user's own: a draft holds the message.
bool MakeFolders(const std::string& folder) {
    for (size_t k = folder.find('/', 1);; k = folder.find('/', k + 1)) {
        const std::string part = folder.substr(0, k);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (k == std::string::npos) return true;
    }
}

const QLatin1String DraftKeys[] = {QLatin1String("to"), QLatin1String("cc"), QLatin1String("bcc"),
                                   QLatin1String("subject"), QLatin1String("header")};

} // namespace

QString TFormMain::DraftPath() {
    return QFile::decodeName(SendJournal::Folder().c_str()) + QStringLiteral("/draft.json");
}

void TFormMain::ConnectDraft() {
    for (QLineEdit* edit : {sle_to, sle_cc, sle_bcc, sle_subject, sle_header})
        connect(edit, &QLineEdit::textChanged, this, &TFormMain::DraftChanged);
    connect(mle_body, &QPlainTextEdit::textChanged, this, &TFormMain::DraftChanged);
    QAbstractItemModel* items = lb_attach->model();
    connect(items, &QAbstractItemModel::rowsInserted, this, &TFormMain::DraftChanged);
    connect(items, &QAbstractItemModel::rowsRemoved, this, &TFormMain::DraftChanged);
    connect(items, &QAbstractItemModel::dataChanged, this, &TFormMain::DraftChanged);
    connect(sle_to, &QLineEdit::textChanged, this, &TFormMain::ShowRecipientCount);
}

// A burst of typing is written once: at once when the last write is a second old, else when the
// second is over.
void TFormMain::DraftChanged() {
    if (FDraftTimer.isActive()) return;
    const qint64 since = FDraftWritten.isValid() ? FDraftWritten.elapsed() : DraftSpacingMs;
    FDraftTimer.start(static_cast<int>(std::max<qint64>(0, DraftSpacingMs - since)));
}

void TFormMain::WriteDraft() {
    FDraftTimer.stop();
    FDraftWritten.start();
    QJsonObject draft;
    const QLineEdit* edits[] = {sle_to, sle_cc, sle_bcc, sle_subject, sle_header};
    for (size_t i = 0; i < std::size(edits); ++i) draft.insert(DraftKeys[i], edits[i]->text());
    // The memo's text as the send takes it: plain text would turn non-breaking spaces into spaces.
    QString body = mle_body->document()->toRawText();
    body.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    draft.insert(QLatin1String("body"), body);
    QJsonArray attachments;
    for (int i = 0; i < lb_attach->count(); ++i) attachments.append(lb_attach->item(i)->text());
    draft.insert(QLatin1String("attachments"), attachments);
    const QByteArray bytes = QJsonDocument(draft).toJson(QJsonDocument::Indented);
    try {
        if (!MakeFolders(SendJournal::Folder())) RaiseCreateError(SendJournal::Folder());
        WriteFileAtomically(QFile::encodeName(DraftPath()).toStdString(), std::string_view(bytes.constData(), bytes.size()));
    } catch (const std::exception& e) {
        // Said once, where it does not stop the typing.
        if (FDraftProblemShown) return;
        FDraftProblemShown = true;
        StatusBar1->SetPanelText(2, QStringLiteral("草稿无法保存：") + CodePage::ToQString(e.what()));
    }
}

void TFormMain::RestoreDraft() {
    QFile file(DraftPath());
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject draft = QJsonDocument::fromJson(file.readAll()).object();
    if (draft.isEmpty()) return;
    QLineEdit* edits[] = {sle_to, sle_cc, sle_bcc, sle_subject, sle_header};
    for (size_t i = 0; i < std::size(edits); ++i) edits[i]->setText(draft.value(DraftKeys[i]).toString());
    mle_body->setPlainText(draft.value(QLatin1String("body")).toString());
    for (const QJsonValue& item : draft.value(QLatin1String("attachments")).toArray())
        lb_attach->addItem(item.toString());
    // The files go back into the lists as when they were chosen; one that is gone leaves its
    // path standing and its list empty, as a file that cannot be read does.
    const auto load = [](TStringList& list, const QString& path) {
        try {
            LoadLines(list, path);
        } catch (const std::exception&) {
            list.Clear();
        }
    };
    if (!SendDriver::IsBlank(EditText(TSendEdit::sle_to)) && !sle_to->text().contains(QLatin1Char('@'))) {
        try {
            FDriver->LoadAddressList(PathBytes(sle_to->text()));
        } catch (const std::exception&) {
            FDriver->EnsureAddressList().Clear();
        }
    }
    if (!SendDriver::IsBlank(EditText(TSendEdit::sle_header))) load(FDriver->EnsureHeadingList(), sle_header->text());
}

