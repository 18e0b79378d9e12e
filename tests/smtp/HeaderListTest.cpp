/*
 * Exercises a list of "Name: value" lines through lookup, replacement and removal by name, first
 * unsorted and then sorted. Names are compared without regard to case and end at the first colon,
 * so a line without a colon has no name. The last test checks that a message keeps its own copy of
 * a recipient list.
 */
#include "smtp/NMExtstr.h"
#include "smtp/NMsmtp.h"

#include <gtest/gtest.h>

namespace {

TExStringList ListOf(std::initializer_list<const char*> entries, bool sorted = false) {
    TExStringList list;
    for (auto e : entries) list.Add(e);
    // Sorting is switched on after the entries are in, so a sorted list has to put the existing
    // lines in order.
    list.SetSorted(sorted);
    return list;
}

} // namespace

TEST(HeaderList, SetValueTable) {
    struct Case {
        std::initializer_list<const char*> before;
        const char* name;
        const char* value;
        std::vector<std::string> after;
    };
    // A match is replaced in its place and takes the new spelling of the name. An empty value
    // removes the line, or does nothing when the name is absent. Otherwise the line goes at the
    // end.
    const Case cases[] = {
        {{}, "Subject", "x", {"Subject: x"}},
        {{"Subject: x"}, "Subject", "y", {"Subject: y"}},
        {{"Subject: x"}, "subject", "y", {"subject: y"}},
        {{"From: a", "Subject: x", "Date: d"}, "Subject", "", {"From: a", "Date: d"}},
        {{"From: a"}, "Subject", "", {"From: a"}},
        {{"From: a", "Subject: x", "Date: d"}, "SUBJECT", "z", {"From: a", "SUBJECT: z", "Date: d"}},
        // A blank before the colon makes another name.
        {{"Subject : x"}, "Subject", "y", {"Subject : x", "Subject: y"}},
        {{"no colon here"}, "no colon here", "v", {"no colon here", "no colon here: v"}},
    };
    for (const auto& c : cases) {
        TExStringList list = ListOf(c.before);
        list.SetValue(c.name, c.value);
        EXPECT_EQ(list.Items(), c.after) << c.name << "=" << c.value;
    }
}

TEST(HeaderList, GetValueRemovesExactlyOneBlank) {
    // "Subject:  x" has two blanks and gives back " x". The second colon in "Name<a:b>" stays in
    // the value.
    const TExStringList list = ListOf({"Subject:  x", "To:x", "From: Name<a:b>", "Empty:", "Date: "});
    EXPECT_EQ(list.GetValue("Subject"), " x");
    EXPECT_EQ(list.GetValue("to"), "x");
    EXPECT_EQ(list.GetValue("From"), "Name<a:b>");
    EXPECT_EQ(list.GetValue("Empty"), "");
    EXPECT_EQ(list.GetValue("Date"), "");
    EXPECT_EQ(list.GetValue("Missing"), "");
    EXPECT_EQ(list.IndexOfName("From"), 2);
    EXPECT_EQ(list.IndexOfName("Name<a"), -1);
}

TEST(HeaderList, SortedSearchFindsEveryNameAndMissesOthers) {
    // The mixed case matters: a byte order would put "D" and "E" before "a", and a search ignoring
    // case could then miss names.
    TExStringList list = ListOf({"b: 2", "D: 4", "a: 1", "c: 3", "nocolon", "E: 5"}, true);
    for (const char* name : {"a", "B", "c", "d", "e"}) {
        const int i = list.IndexOfName(name);
        ASSERT_GE(i, 0) << name;
        EXPECT_TRUE(SameText(list.Strings(i).substr(0, 1), name));
    }
    for (const char* name : {"0", "bb", "f", "z"}) EXPECT_EQ(list.IndexOfName(name), -1) << name;
    TExStringList empty;
    empty.SetSorted(true);
    EXPECT_EQ(empty.IndexOfName("a"), -1);
}

TEST(PostMessage, AssignedListsAreCopies) {
    TPostMessage message;
    TStringList to;
    to.Add("a@x");
    message.SetLinesTo(to);
    to.Add("b@x");
    // Both a longer list and a changed first entry would show through if the message still shared
    // the caller's list.
    to.Put(0, "changed");
    EXPECT_EQ(message.ToAddress().Items(), std::vector<std::string>{"a@x"});
    EXPECT_EQ(message.FromName, "");
    EXPECT_EQ(message.Attachments().Count(), 0);
}
