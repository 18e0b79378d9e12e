#pragma once
// The journal of a list send: which entries of the address list have had their final answer, so
// that a send ended by Stop, a crash or a power cut can go on where it left off without mailing
// anybody twice.
//
// One small file per list and message under $XDG_STATE_HOME/orvane/ (else
// ~/.local/state/orvane/), named after a hash of both. Text lines, appended one whole line per
// write: a first line naming the format, then "<position> <outcome>" per entry (positions count
// from 0), and "done" once the send has finished. An entry whose final "." is about to go out is
// marked "sending" first, so an entry whose answer never came (the process killed while it
// waited) reads back as unknown, not as still to send; "not-sent" takes the mark back where the
// attempt ended without the server taking the message (a refusal for now, a failure before the
// "."), so the entry is still to send. A torn last line (the process killed in
// the middle of a write) is ignored and cut off before the next append. The file is synced to
// disk at most once a second and when the send ends, so a power cut repeats at most the last
// second of entries.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

class TStringList;
struct TAddressTable;

// The final answer for one entry of the list.
enum class TJournalOutcome { Delivered, Refused, GivenUp, Unknown, Skipped, Suppressed };

// What makes two list sends the same send: the list (the file's canonical path, so that however
// it is typed it is the same list, and the lines as loaded) and the message (subject, body,
// heading file and attachments); a table's cells
// count as the list's contents.
struct TSendIdentity {
    std::string ListPath;
    const TStringList* List = nullptr;
    std::string Subject;
    std::string Body;
    std::string HeadingPath;
    const TStringList* Headings = nullptr;
    std::vector<std::string> Attachments;
    // A list read as a table: every cell counts, not only the addresses List holds.
    const TAddressTable* Table = nullptr;
};

// A journal read back.
struct TJournalState {
    bool Exists = false;
    bool Done = false;
    // Each position's last final outcome; an entry marked "sending" and never answered is Unknown.
    std::map<int, TJournalOutcome> Outcomes;
    int Delivered() const;
    // The positions whose outcome is unknown, in order.
    std::vector<int> Unknown() const;
    // Whether the entry at position needs no further message: delivered, refused or skipped (it
    // can never be sent), and unknown too unless resendUnknown.
    bool Settled(int position, bool resendUnknown) const;
};

class SendJournal : public QObject {
public:
    SendJournal();
    ~SendJournal() override;

    // The folder of the journals: $XDG_STATE_HOME/orvane, else ~/.local/state/orvane.
    static std::string Folder();
    // The journal's file for this send, in Folder().
    static std::string PathFor(const TSendIdentity& identity);
    // Reads a journal; a missing or unreadable file reads as not existing.
    static TJournalState Read(const std::string& path);

    // Opens the journal at path for appending: fresh (any old content replaced) or continued
    // (a torn last line cut off). Raises EFCreateError when the file cannot be written, or
    // Exception when another send holds this journal open.
    void Open(const std::string& path, bool fresh);
    bool IsOpen() const { return FFd >= 0; }
    const std::string& Path() const { return FPath; }

    // The final "." of the entry at position goes out next.
    void MarkSending(int position);
    // The attempt marked as going ended with the message certainly not taken: still to send.
    void MarkNotSent(int position);
    // The entry at position had its final answer. One write, before the next entry starts.
    void Record(int position, TJournalOutcome outcome);
    // The entries from here on go through the sender account of that name ("account qq-1"; a
    // reader that knows no accounts passes over the line).
    void NoteAccount(const std::string& name);
    // The send went through the whole list: marks the journal done, syncs and closes it.
    void MarkDone();
    // Syncs and closes; the journal stays resumable.
    void Close();

    // The shortest time between two syncs.
    static constexpr std::chrono::milliseconds kSyncInterval{1000};

private:
    void Append(const std::string& line);
    void Sync();

    int FFd = -1;
    off_t FLength = 0;
    std::string FPath;
    bool FDirty = false;
    std::chrono::steady_clock::time_point FLastSync;
    QTimer FSyncTimer;
};
