#include "core/SendPreview.h"

#include "core/SendDriver.h"
#include "core/SendInputs.h"
#include "platform/CodePage.h"
#include "platform/DateTimeText.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "smtp/NMsmtp.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves room for the position, the separator and ".eml" within the usual 255-byte name limit.
constexpr size_t kAddressBytes = 200;

int Digits(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

} // namespace

std::string ReceivedText(TNMSMTP& smtp) {
    smtp.AssembleMail();
    std::string wire = smtp.HeaderBlock();
    TMemoryStream& body = *smtp.BodyStream;
    const size_t headerSize = wire.size();
    wire.resize(headerSize + static_cast<size_t>(body.Size()));
    body.SetPosition(0);
    body.Read(wire.data() + headerSize, body.Size());
    // The receiving side takes one "." off every line that begins with one.
    std::string text;
    text.reserve(wire.size());
    bool lineStart = true;
    for (size_t i = 0; i < wire.size(); ++i) {
        const char c = wire[i];
        if (!(lineStart && c == '.')) text += c;
        lineStart = c == '\n' && i > 0 && wire[i - 1] == '\r';
    }
    return text;
}

std::string PreviewFileName(int position, int width, std::string_view entry) {
    std::string address = TNMSMTP::ExtractAddress(std::string(entry));
    if (address.empty()) address = std::string(entry);
    std::string safe;
    for (size_t i = 0; i < address.size() && safe.size() < kAddressBytes;) {
        const size_t n = CodePage::CharLength(address, i);
        if (safe.size() + n > kAddressBytes) break;
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (n == 1 && (c < 32 || c == 127 || c == '/' || c == '\\'))
            safe += '_';
        else
            safe.append(address, i, n);
        i += n;
    }
    std::string number = std::to_string(position);
    if (static_cast<int>(number.size()) < width) number.insert(0, static_cast<size_t>(width) - number.size(), '0');
    // The name begins with the position's digits, so it is never hidden and never "." or "..".
    return number + "-" + safe + ".eml";
}

void WritePreviewFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) RaiseCreateError(path);
    const bool ok = WriteAll(fd, bytes);
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        RaiseCreateError(path);
    }
}

TPreviewResult SendDriver::WritePreview(const std::string& folder, int limit) {
    TPreviewResult result;
    if (FSending) return result;
    // With accounts, the messages are shown as the account the list's first message would take
    // sends them.
    StartAccounts();
    struct AccountsScope {
        SendDriver& d;
        ~AccountsScope() { d.EndAccounts(); }
    } accounts{*this};
    TPostMessage& m = *Smtp1->PostMessage;
    m.FromAddress = Text(TSendEdit::sle_from);
    m.FromName = Text(TSendEdit::sle_name);
    const std::string to = Text(TSendEdit::sle_to);
    if (const auto problem = CheckSendInputs([this](TSendEdit edit) { return Text(edit); }, TSendUse::Preview)) {
        FWindow.ShowMessage(problem->Message);
        FWindow.FocusEdit(problem->Edit);
        return result;
    }
    // The preview shows what Send would send: nothing, where Send would stop on a missing field.
    if (const std::string missing = MissingField(); !missing.empty()) {
        FWindow.ShowMessage(missing);
        return result;
    }
    FillMessage();
    if (!PrepareHtml()) return result;
    // The unsubscribe headers the list's mails carry, and the addresses a send leaves out.
    if (!ReadBulkSettings()) return result;
    TStringList& attachments = m.Attachments();
    attachments.Clear();
    FAttachmentTexts = FWindow.AttachmentItems();
    for (const auto& item : FAttachmentTexts) attachments.Add(item);
    ::mkdir(folder.c_str(), 0777);

    auto write = [&](int position, int width, const std::string& entry) {
        ++result.Total;
        if (limit > 0 && result.Written >= limit) return;
        // Dated as the send would date it, at the moment it goes out.
        Smtp1->PostMessage->Date = MailDateText();
        WritePreviewFile(folder + "/" + PreviewFileName(position, width, entry), ReceivedText(*Smtp1));
        ++result.Written;
    };
    if (!IsListSend(to)) {
        write(1, 1, to);
        return result;
    }
    if (!AddressList) return result;
    const int width = Digits(AddressList->Count());
    struct Restore {
        SendDriver& d;
        int32_t index;
        bool listMode;
        ~Restore() {
            d.RecipientIndex = index;
            d.FRun.ListMode = listMode;
            d.FRun.Unsubscribe = {};
            d.FRun.Suppression = {};
            d.FRun.HeaderProblem.clear();
        }
    } restore{*this, RecipientIndex, FRun.ListMode};
    RecipientIndex = -1;
    FRun.ListMode = true;
    FSectionsValid = false;
    while (NextRecipient()) {
        const std::string& entry = AddressList->Strings(RecipientIndex);
        // What a send leaves out is not shown either: an unsubscribed address, a row whose own
        // attachment is missing or whose unsubscribe headers cannot be made.
        if (!FRun.PassBlank && !FRun.Suppression.Contains(entry) && RowAttachmentProblem(RecipientIndex).empty() &&
            FRun.HeaderProblem.empty())
            write(RecipientIndex + 1, width, entry);
    }
    return result;
}
