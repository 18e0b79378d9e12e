/*
 * Holds the platform layer to fixed expected values: line lists, number conversion, streams, code
 * pages and date texts, along with the exceptions they raise and, for some, their exact wording.
 * Each test builds its own lists and streams, but the code page and the TZ variable belong to the
 * whole process. Tests that change these set them back in their last lines, which are reached
 * after a failed check because the EXPECT macros do not leave the test. Table-driven tests mostly
 * stream the input into the message, so a failing row names itself.
 */
#include "platform/CodePage.h"
#include "platform/Convert.h"
#include "platform/DateTimeText.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Streams.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

// Runs the text through SetText alone and returns a copy of the entries, since the list itself
// ends with the call.
std::vector<std::string> Lines(std::string_view text) {
    TStringList list;
    list.SetText(text);
    return list.Items();
}

} // namespace

TEST(StringList, CutsLinesAtEveryKindOfBreak) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
    // A break closes a line and does not open another, so a final break adds no empty entry. Only
    // the second break of the next case yields one.
    EXPECT_EQ(Lines("a\r\n"), (V{"a"}));
    EXPECT_EQ(Lines("a\n\n"), (V{"a", ""}));
    EXPECT_EQ(Lines("\r\n"), (V{""}));
    EXPECT_EQ(Lines(""), (V{}));
    // The first CR is a break by itself and the CR LF after it is a single one, which leaves one
    // empty entry between a and b.
    EXPECT_EQ(Lines("a\r\r\nb"), (V{"a", "", "b"}));
    // A NUL is ordinary data. The length 3 is needed because a string built from the bare literal
    // would stop at the NUL.
    EXPECT_EQ(Lines(std::string("x\0y", 3)), (V{std::string("x\0y", 3)}));
}

// The last entry gets its CR LF as well, and an empty entry is a bare CR LF, so it is not lost
// when the text is cut into lines again.
TEST(StringList, TextEndsEveryEntryWithCrLf) {
    TStringList list;
    list.Add("a");
    list.Add("");
    EXPECT_EQ(list.Text(), "a\r\n\r\n");
}

TEST(StringList, SortedAddFoldsAsciiCaseOnly) {
    TStringList list;
    list.SetSorted(true);
    for (auto s : {"b", "A", "c", "B"}) list.Add(s);
    // A comes before b although it was added later, and B lands behind the b it equals when case
    // is folded. Both are kept, so folding decides the order but drops nothing.
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"A", "b", "B", "c"}));
    // Four entries have the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_THROW(list.Strings(4), EListError);
}

TEST(StringList, LoadFromMissingFileRaisesOpenError) {
    TStringList list;
    try {
        list.LoadFromFile("/nonexistent/x.txt");
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file /nonexistent/x.txt");
    }
}

TEST(Convert, StrToIntTable) {
    struct Case { const char* in; bool ok; int32_t out; };
    // Leading blanks are accepted and trailing ones refused. 2147483647 is the largest value that
    // fits; one more must raise an error and not wrap round to a negative number.
    const Case cases[] = {{"1", true, 1},          {"  42", true, 42},        {"-7", true, -7},
                          {"+3", true, 3},         {"2147483647", true, INT32_MAX},
                          {"-2147483648", true, INT32_MIN},
                          {"2147483648", false, 0}, {"two", false, 0},       {"", false, 0},
                          {"1 ", false, 0},        {"1.5", false, 0},         {"-", false, 0}};
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(StrToInt(c.in), c.out) << c.in;
        } else {
            try {
                StrToInt(c.in);
                // Reached only when nothing was thrown. ADD_FAILURE records it and lets the
                // remaining rows run, where FAIL would leave the test.
                ADD_FAILURE() << c.in;
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.in + "' is not a valid integer value");
            }
        }
    }
}

TEST(Convert, StrToFloat) {
    EXPECT_DOUBLE_EQ(StrToFloat(" 1.5 "), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat("-2e3"), -2000);
    // Blanks may stand on both sides here, unlike in StrToInt. The C library's strtod would take
    // "0x10" and "inf", so refusing them needs a check beyond it.
    for (auto bad : {"x", "", "0x10", "inf", "1,5"}) {
        try {
            StrToFloat(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid floating point value");
        }
    }
}

TEST(Streams, MemoryStreamSeeksAndOverwrites) {
    TMemoryStream m;
    m.WriteString("hello");
    // Writing "EY" at position 1 replaces bytes 1 and 2 and leaves the length at 5. One byte back
    // from the end is then position 4, the final o.
    EXPECT_EQ(m.Seek(1, soFromBeginning), 1);
    m.WriteString("EY");
    EXPECT_EQ(m.Data(), "hEYlo");
    EXPECT_EQ(m.Seek(-1, soFromEnd), 4);
    char c = 0;
    EXPECT_EQ(m.Read(&c, 5), 1);
    EXPECT_EQ(c, 'o');
    // At the end Read reports 0 bytes, while ReadBuffer treats getting fewer than it was asked for
    // as an error.
    EXPECT_EQ(m.Read(&c, 1), 0);
    EXPECT_THROW(m.ReadBuffer(&c, 1), EReadError);
}

TEST(Streams, FileStreamRoundTripAndErrors) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/f.bin";
    {
        // The inner block closes the file before it is read back.
        TFileStream f(path, fmCreate);
        f.WriteString(std::string("a\0b", 3));
    }
    EXPECT_EQ(ReadWholeFile(path), std::string("a\0b", 3));
    EXPECT_THROW(TFileStream(dir.path().toStdString() + "/missing", fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.path().toStdString() + "/no/such/dir", fmCreate), EFCreateError);
    // The system lets a directory be opened for reading, so the stream has to refuse it itself.
    EXPECT_THROW(TFileStream(dir.path().toStdString(), fmOpenRead), EFOpenError);
    // A read the system fails (here: the process's own memory at an address it has not mapped)
    // is an error, not the end of the file.
    TFileStream memory("/proc/self/mem", fmOpenRead);
    char buffer[16];
    EXPECT_THROW(memory.Read(buffer, sizeof buffer), EReadError);
}

TEST(CodePage, CharacterStartsInUtf8AndGbk) {
    CodePage::Set("UTF-8");
    // The bytes of 中 are at 1 to 3 and b is at 4. The literal is split because b would otherwise
    // be read as another hex digit of the escape before it.
    const std::string u = "a\xE4\xB8\xAD" "b"; // a 中 b
    EXPECT_EQ(CodePage::CharStart(u, 2), 1u);
    EXPECT_EQ(CodePage::CharStart(u, 3), 1u);
    EXPECT_EQ(CodePage::CharStart(u, 4), 4u);
    EXPECT_EQ(CodePage::CharLength(u, 1), 3u);
    EXPECT_EQ(CodePage::MimeName(), "UTF-8");

    CodePage::Set("GBK");
    // 中 is D6 D0 in GBK; the trail byte of a character can look like ASCII ('@' = 0x40).
    const std::string g = "\xD6\xD0\x81@a";
    EXPECT_EQ(CodePage::CharStart(g, 1), 0u);
    // Byte 3 is the '@' that ends the character begun at 2. Looked at alone it would pass for
    // ASCII, so the start has to be found from the bytes before it.
    EXPECT_EQ(CodePage::CharStart(g, 3), 2u);
    EXPECT_EQ(CodePage::CharStart(g, 4), 4u);
    EXPECT_EQ(CodePage::MimeName(), "GBK");
    EXPECT_EQ(CodePage::ToQString("\xD6\xD0"), QString::fromUtf8("\xE4\xB8\xAD"));
    EXPECT_EQ(CodePage::FromQString(QString::fromUtf8("\xE4\xB8\xAD")), "\xD6\xD0");

    CodePage::Set("GB18030");
    const std::string four = "\x81\x30\x81\x30x";
    EXPECT_EQ(CodePage::CharLength(four, 0), 4u);
    // The last byte is the digit 0, yet it belongs to the four-byte character that starts at 0.
    EXPECT_EQ(CodePage::CharStart(four, 3), 0u);
    CodePage::Set("");
}

// The log's time stamp: the tests know it by its shape, which this holds to what the program writes.
TEST(DateTimeText, HasTheShapeOfTheLocalesShortDateAndLongTime) {
    const std::string stamp = LocalDateTimeText();
    EXPECT_TRUE(IsLogStamp(stamp)) << stamp;
    // Other texts of the kind a log line can hold must not pass for a stamp, nor may a real stamp
    // with something added before or after it.
    for (const char* other : {"", "ann@y.test", " OK", "12", "Send Failed,Reply Number is 503"})
        EXPECT_FALSE(IsLogStamp(other)) << other;
    EXPECT_FALSE(IsLogStamp(stamp + " x"));
    EXPECT_FALSE(IsLogStamp("x" + stamp));
}

TEST(DateTimeText, MailDateInLocalTimeWithItsOffset) {
    // The sign in a POSIX TZ value counts westward, so "CST-8" is eight hours ahead of UTC and
    // prints +0800. With "NST+3:30", moment 0 falls three and a half hours before midnight, on the
    // last day of 1969.
    struct Case {
        const char* Zone;
        std::time_t Moment;
        const char* Expected;
    } const cases[] = {
        {"CST-8", 1797084187, "Sat, 12 Dec 2026 22:03:07 +0800"},
        {"CST-8", 0, "Thu, 01 Jan 1970 08:00:00 +0800"},
        {"NST+3:30", 1797084187, "Sat, 12 Dec 2026 10:33:07 -0330"},
        {"NST+3:30", 0, "Wed, 31 Dec 1969 20:30:00 -0330"},
        {"UTC0", 1780000000, "Thu, 28 May 2026 20:26:40 +0000"},
        {"IST-5:30", 1780000000, "Fri, 29 May 2026 01:56:40 +0530"},
    };
    const char* old = std::getenv("TZ");
    // Copied now because the setenv calls below may invalidate the pointer; afterwards old only
    // tells whether TZ was set at all.
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        ::setenv("TZ", c.Zone, 1);
        ::tzset();
        EXPECT_EQ(MailDateText(c.Moment), c.Expected) << c.Zone;
    }
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// Whatever the bytes, the editor's text gives them back: every pair and triple of bytes that
// matter to the code pages, in each code page, and the count of bytes carried as they were.
TEST(CodePageRoundTrip, AnyBytesComeBackExactly) {
    std::string all;
    for (int a = 0x7E; a <= 0xFF; ++a)
        for (int b = 0x2F; b <= 0xFF; b += 3) {
            all += static_cast<char>(a);
            all += static_cast<char>(b);
            // The sum is reduced to 0 to 5D hex, so the third byte stays between A1 and FE.
            all += static_cast<char>(0xA1 + (a + b) % 0x5E);
        }
    // The explicit length keeps the leading NUL. It covers the literal's 20 bytes and its closing
    // NUL, so the lead byte E4 is left without the bytes that should follow it.
    all += std::string("\0\r\n\xEF\xBB\xBF\xE2\x80\xA9\xEF\xB7\x90\xEF\x9E\x80\x81\x30\x81\x30\xE4", 21);
    // Four-byte GB18030 characters the editor does not keep (U+2029, U+FDD0, U+F790): their
    // second and fourth bytes are digits.
    all += "a\x81\x36\xA6\x36z\x84\x30\xFA\x32\x83\x39\xDA\x33";
    for (const char* page : {"UTF-8", "GBK", "GB18030"}) {
        CodePage::Set(page);
        size_t carried = 0;
        const QString text = CodePage::ToQString(all, &carried);
        EXPECT_EQ(CodePage::FromQString(text), all) << page;
        EXPECT_GT(carried, 0u) << page;
        // The count still holds the value above 0 from the mixed bytes, so getting 0 also shows
        // that each call sets it afresh. Only UTF-8 is checked, as the three bytes of 中 are one
        // whole character there.
        for (const std::string valid : {"plain ASCII", "\xE4\xB8\xAD"})
            if (std::string(page) == "UTF-8") {
                CodePage::ToQString(valid, &carried);
                EXPECT_EQ(carried, 0u) << valid;
            }
    }
    CodePage::Set("GBK");
    size_t carried = 0;
    EXPECT_EQ(CodePage::ToQString("\xD6\xD0\xB9\xFA", &carried), QString::fromUtf8("中国"));
    EXPECT_EQ(carried, 0u);
    CodePage::Set("");
}
