// The journal of a list send: naming, appending, reading back, torn lines, and one writer only.
#include "core/SendJournal.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Reads in binary so that line ends compare byte for byte. A file that can't be opened gives an
// empty string, not a failure.
std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary that is flushed and closed at the end
// of the statement, so the next line can already read the text back.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture for each test, so each one has its own temporary folder, removed
// when FDir is destroyed.
class SendJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works with a path in a
        // folder that was never made.
        ASSERT_TRUE(FDir.isValid());
        ::setenv("XDG_STATE_HOME", FDir.path().toLocal8Bit().constData(), 1);
        // Only a name at this point: the file comes into being when a test opens a journal on it
        // or writes to it.
        Path = FDir.path().toStdString() + "/j.journal";
    }
    QTemporaryDir FDir;
    std::string Path;
};

} // namespace

TEST_F(SendJournalTest, EntriesAreLinesAndReadBackWithTheLastOutcomeOfEachPosition) {
    {
        SendJournal journal;
        journal.Open(Path, true);
        journal.MarkSending(0);
        journal.Record(0, TJournalOutcome::Delivered);
        journal.MarkSending(1);
        journal.Record(1, TJournalOutcome::Refused);
        // No sending mark comes before this one: an outcome line stands on its own.
        journal.Record(2, TJournalOutcome::GivenUp);
        journal.MarkSending(3);
        journal.Record(3, TJournalOutcome::Unknown);
        journal.MarkSending(4); // killed while waiting for the answer
        journal.Close();
    }
    EXPECT_EQ(FileText(Path), "orvane send journal 1\n0 sending\n0 delivered\n1 sending\n1 refused\n2 given-up\n"
                              "3 sending\n3 unknown\n4 sending\n");
    const TJournalState state = SendJournal::Read(Path);
    EXPECT_TRUE(state.Exists);
    EXPECT_FALSE(state.Done);
    EXPECT_EQ(state.Delivered(), 1);
    // Both kinds of doubt are listed: 3 was recorded as unknown, while 4 has a sending line with
    // no outcome after it.
    EXPECT_EQ(state.Unknown(), (std::vector<int>{3, 4}));
    struct Case {
        int Position;
        bool Settled, SettledResendingUnknown;
    };
    // The second argument of Settled says whether unknown entries are to be sent again. Delivered
    // and refused (0, 1) are settled either way; given up (2) and never mentioned (5) are not
    // settled either way; only the unknown ones (3, 4) change from settled to unsettled.
    for (const Case& c : {Case{0, true, true}, Case{1, true, true}, Case{2, false, false}, Case{3, true, false},
                          Case{4, true, false}, Case{5, false, false}}) {
        EXPECT_EQ(state.Settled(c.Position, false), c.Settled) << c.Position;
        EXPECT_EQ(state.Settled(c.Position, true), c.SettledResendingUnknown) << c.Position;
    }
}

// An attempt marked as going that the server refused for now, or that never got its whole text
// out, is taken back: the entry is still to send, not unknown.
TEST_F(SendJournalTest, ANotSentLineTakesTheSendingMarkBack) {
    {
        SendJournal journal;
        journal.Open(Path, true);
        journal.MarkSending(0);
        journal.MarkNotSent(0);
        journal.MarkSending(1);
        journal.MarkNotSent(1);
        // The last line of a position decides: 1 goes sending, not-sent, sending, so it ends as
        // unknown, while 0 ends on not-sent and is open again.
        journal.MarkSending(1);
        journal.Close();
    }
    EXPECT_EQ(FileText(Path), "orvane send journal 1\n0 sending\n0 not-sent\n1 sending\n1 not-sent\n1 sending\n");
    const TJournalState state = SendJournal::Read(Path);
    EXPECT_FALSE(state.Settled(0, false));
    EXPECT_TRUE(state.Settled(1, false));
    EXPECT_EQ(state.Unknown(), std::vector<int>{1});
}

TEST_F(SendJournalTest, ContinuingAppendsFreshReplacesAndDoneMarksTheEnd) {
    {
        SendJournal journal;
        journal.Open(Path, true);
        // There is no Close here; the end of the block destroys the journal, and the Open on the
        // same path in the next block has to succeed after that.
        journal.Record(0, TJournalOutcome::Delivered);
    }
    {
        SendJournal journal;
        journal.Open(Path, false);
        journal.Record(1, TJournalOutcome::Delivered);
        journal.MarkDone();
        // MarkDone also closes the journal, so no separate Close is needed after it.
        EXPECT_FALSE(journal.IsOpen());
    }
    EXPECT_EQ(FileText(Path), "orvane send journal 1\n0 delivered\n1 delivered\ndone\n");
    EXPECT_TRUE(SendJournal::Read(Path).Done);
    {
        SendJournal journal;
        // Opening afresh drops the old entries and the done line at once, leaving just the header
        // even when nothing is recorded.
        journal.Open(Path, true);
    }
    EXPECT_EQ(FileText(Path), "orvane send journal 1\n");
    const TJournalState fresh = SendJournal::Read(Path);
    EXPECT_TRUE(fresh.Exists);
    EXPECT_TRUE(fresh.Outcomes.empty());
}

TEST_F(SendJournalTest, ATornLastLineIsIgnoredAndCutOffBeforeTheNextAppend) {
    WriteText(Path, "orvane send journal 1\n0 delivered\n1 deliv");
    const TJournalState torn = SendJournal::Read(Path);
    EXPECT_EQ(torn.Outcomes.size(), 1u);
    EXPECT_EQ(torn.Delivered(), 1);
    {
        SendJournal journal;
        journal.Open(Path, false);
        journal.Record(1, TJournalOutcome::Refused);
    }
    // Had the torn "1 deliv" stayed, the new entry would have been glued to it as "1 deliv1
    // refused".
    EXPECT_EQ(FileText(Path), "orvane send journal 1\n0 delivered\n1 refused\n");
}

TEST_F(SendJournalTest, WhatIsNotAJournalReadsAsNone) {
    // In turn: an empty file, a header without its line end, and a wrong first line followed by a
    // well-formed entry.
    for (const std::string& text : {std::string(), std::string("orvane send journal 1"),
                                   std::string("something else\n0 delivered\n")}) {
        WriteText(Path, text);
        EXPECT_FALSE(SendJournal::Read(Path).Exists) << text;
    }
    EXPECT_FALSE(SendJournal::Read(Path + ".missing").Exists);
    // Lines that are not entries are passed over; the entries around them count.
    WriteText(Path, "orvane send journal 1\n0 delivered\nx delivered\n-1 delivered\n2 posted\n3\n4 refused\n");
    const TJournalState state = SendJournal::Read(Path);
    // Only 0 and 4 count: "x" is no number, -1 is negative, "posted" is no known outcome, and 3
    // has no outcome at all.
    EXPECT_EQ(state.Outcomes.size(), 2u);
    EXPECT_TRUE(state.Settled(4, false));
}

TEST_F(SendJournalTest, OnlyOneSendAtATimeHoldsAJournal) {
    SendJournal first;
    first.Open(Path, true);
    SendJournal second;
    // Asking to continue, not to start afresh, makes no difference: the journal is refused as long
    // as first holds it.
    EXPECT_THROW(second.Open(Path, false), Exception);
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_NO_THROW(second.Open(Path, false));
}

TEST_F(SendJournalTest, AJournalThatCannotBeCreatedRaises) {
    SendJournal journal;
    // Folders can't be created under /proc, even by root, so this fails whoever runs the test.
    EXPECT_THROW(journal.Open("/proc/orvane-no-such-folder/j.journal", true), EFCreateError);
}

TEST_F(SendJournalTest, TheNameFollowsTheListAndTheMessageAndLivesInTheStateFolder) {
    const std::string attachment = FDir.path().toStdString() + "/a.bin";
    WriteText(attachment, "one");
    TStringList list;
    list.Add("a@x.test");
    list.Add("b@x.test");
    TStringList headings;
    headings.Add("Dear A");
    const TSendIdentity base{"/l/list.lst", &list, "Subject", "Body\r\n", "/l/h.txt", &headings, {attachment}};
    const std::string path = SendJournal::PathFor(base);
    // rfind with position 0 looks only at the start of the string, so a result of 0 means the path
    // begins with this folder.
    EXPECT_EQ(path.rfind(FDir.path().toStdString() + "/orvane/", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 8), ".journal");
    // The same identity has to give the same name again, or an interrupted send could not find its
    // journal.
    EXPECT_EQ(SendJournal::PathFor(base), path);

    TStringList otherList = list;
    otherList.Put(1, "c@x.test");
    TStringList otherHeadings;
    otherHeadings.Add("Dear B");
    // Seven copies of base, each then changed in exactly one respect, so a failing index points to
    // the part that the name leaves out.
    std::vector<TSendIdentity> others(7, base);
    others[0].ListPath = "/l/other.lst";
    others[1].List = &otherList;
    others[2].Subject = "Subject 2";
    others[3].Body = "Body\r\nmore\r\n";
    others[4].HeadingPath = "/l/h2.txt";
    others[5].Headings = &otherHeadings;
    // The same file listed twice: the name depends on the whole list of attachments, not just on
    // which files occur in it.
    others[6].Attachments = {attachment, attachment};
    for (size_t i = 0; i < others.size(); ++i) EXPECT_NE(SendJournal::PathFor(others[i]), path) << i;

    // The new text is as long as the old one, so a name made from the attachment's path and size
    // alone would not change.
    WriteText(attachment, "two");
    EXPECT_NE(SendJournal::PathFor(base), path) << "a changed attachment is another message";

    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(SendJournal::Folder(), "/home/someone/.local/state/orvane");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    // XDG base directories must be absolute; a relative value is ignored and the folder under HOME
    // is used.
    EXPECT_EQ(SendJournal::Folder(), "/home/someone/.local/state/orvane");
}

// However the list's path is typed (relative, with "./", absolute, through a link), it is one
// list and one journal; a list that no longer exists still has the name it was typed with.
TEST_F(SendJournalTest, TheListIsNamedByItsCanonicalPath) {
    const QString folder = FDir.path() + "/lists";
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string listPath = folder.toStdString() + "/list.txt";
    WriteText(listPath, "a@x.test\r\n");
    ASSERT_EQ(::symlink(listPath.c_str(), (folder.toStdString() + "/link.txt").c_str()), 0);
    TStringList list;
    list.Add("a@x.test");
    auto journalOf = [&](const std::string& typed) {
        // Everything but the typed path is held constant, so a difference in the result can come
        // only from how the list is named.
        return SendJournal::PathFor({typed, &list, "S", "B", "", nullptr, {}});
    };
    const std::string absolute = journalOf(listPath);
    const QString before = QDir::currentPath();
    // The relative names below resolve against the current folder, so it has to be the one that
    // holds the list.
    ASSERT_TRUE(QDir::setCurrent(folder));
    for (const char* typed : {"list.txt", "./list.txt", "../lists/list.txt", "link.txt"})
        EXPECT_EQ(journalOf(typed), absolute) << typed;
    // With no file to resolve, the two spellings stay as typed and give two journals.
    EXPECT_NE(journalOf("gone.txt"), journalOf("./gone.txt"));
    // The current folder belongs to the whole process, and this one is deleted with the fixture,
    // so later tests must not be left in it.
    QDir::setCurrent(before);
}

TEST_F(SendJournalTest, TheFolderIsMadeOnFirstUse) {
    // Neither "orvane" nor "deeper" exists yet, so Open has to create more than one level.
    const std::string nested = FDir.path().toStdString() + "/orvane/deeper/j.journal";
    SendJournal journal;
    journal.Open(nested, true);
    journal.Record(7, TJournalOutcome::Delivered);
    journal.Close();
    // Position 7 is the only entry, yet the result is 1: Delivered counts entries and does not
    // depend on how high the positions are.
    EXPECT_EQ(SendJournal::Read(nested).Delivered(), 1);
}
