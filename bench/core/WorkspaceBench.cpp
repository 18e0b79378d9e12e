// Figures of the workspace core: extraction, replace all and group insertion on customer files of
// realistic size, each next to the plain scan on a size where the plain scan still finishes.
// Each figure is the best of a few runs (the machine is shared and noisy).

#include "core/Extraction.h"
#include "core/GroupInsertion.h"
#include "core/TextSearch.h"
#include "core/WorkspaceLines.h"
#include "bench/support/Figures.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace {

// Records of four lines and a rule line below each: 5 lines per record.
std::string CustomerFile(int records) {
    std::string text;
    text.reserve(static_cast<size_t>(records) * 130);
    for (int c = 0; c < records; ++c) {
        AppendCustomerRecord(text, c);
    }
    return text;
}

// Addresses of existing customers in random order, one in ten of nobody at all.
TStringList MailList(int entries, int records, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> customer(0, records - 1);
    TStringList list;
    for (int k = 0; k < entries; ++k)
        list.Add(k % 10 == 9 ? "nobody" + std::to_string(k) + "@example.invalid" : Address(customer(rng)));
    return list;
}

// The extraction as first specified: every entry searched from line 0.
TStringList PlainExtract(const TWorkspaceLines& lines, const TStringList& entries, std::string_view label) {
    TStringList out;
    for (const auto& e : entries.Items()) {
        const int i = FindKeyLine(lines, ExtractionKey(label, e));
        if (i < 0) continue;
        const int s = PrevSeparatorLine(lines, i), end = NextSeparatorLine(lines, i);
        for (int j = s + 1; j < end; ++j) out.Add(std::string(lines.Line(j)));
        out.Add("\r");
    }
    return out;
}

void Extraction() {
    std::puts("-- extraction (label 'Email: ')");
    {
        const int records = 200000, entries = 100000;
        const std::string text = CustomerFile(records);
        TWorkspaceLines lines;
        const TFigure split = Measure([&] { lines = TWorkspaceLines(text); });
        const TStringList list = MailList(entries, records, 1);
        int found = 0;
        const TFigure fast = Measure([&] { found = ExtractRecords(lines, list, "Email: ").Count(); });
        std::printf("fast:  %d lines (%d records, %.1f MB), %d entries: %s [target < 2 s]; %d result lines\n",
                    lines.Count(), records, static_cast<double>(text.size()) / 1e6, entries, Text(fast).c_str(), found);
        const std::string result = "/tmp/bench_workspace_result.txt";
        const TFigure pick = Measure([&] {
            const TWorkspaceLines model(text);
            TPickJob job;
            job.Entries = list;
            job.ResultPath = result;
            RunPick(model, job, "Email: ");
        });
        std::remove(result.c_str());
        std::printf("       the whole pick from the text's bytes (line model %s, result file written): %s\n",
                    Text(split).c_str(), Text(pick).c_str());
    }
    {
        // The plain scan, on a size where it still finishes, and the fast one on the same input.
        const int records = 4000, entries = 2000;
        const TWorkspaceLines lines(CustomerFile(records));
        const TStringList list = MailList(entries, records, 2);
        std::string plainText, fastText;
        const TFigure plain = Measure([&] { plainText = PlainExtract(lines, list, "Email: ").Text(); }, 1);
        const TFigure fast = Measure([&] { fastText = ExtractRecords(lines, list, "Email: ").Text(); });
        std::printf("plain: %d lines, %d entries: %s; fast on the same: %s (%.0fx), same bytes: %s\n",
                    lines.Count(), entries, Text(plain).c_str(), Text(fast).c_str(), plain.Wall / fast.Wall,
                    plainText == fastText ? "yes" : "NO");
        // The plain scan costs entries x lines scanned; scale it to the full size.
        const double full = plain.Cpu * (100000.0 / entries) * (1000000.0 / lines.Count());
        std::printf("plain scaled to 1,000,000 lines and 100,000 entries: about %.0f s (%.1f h)\n", full,
                    full / 3600);
    }
}

// Lines of about 100 bytes; every line holds one "Tel" (case varies) among other words.
std::string PhoneFile(size_t bytes, int matches) {
    std::string text;
    text.reserve(bytes + 200);
    const size_t perLine = bytes / static_cast<size_t>(matches);
    const char* tels[] = {"tel", "Tel", "TEL"};
    for (int k = 0; text.size() < bytes; ++k) {
        std::string line = "customer " + std::to_string(k) + " " + tels[k % 3] + ": 010-" + std::to_string(k) + " ";
        while (line.size() + 2 < perLine) line += "addr xx road ";
        line.resize(perLine - 2);
        text += line + "\r\n";
    }
    return text;
}

// Replace all as first specified: find, splice into the text, search on after the insertion.
std::string PlainReplaceAll(std::string text, std::string_view search, std::string_view with) {
    auto at = FindNextMatch(text, search, TFindOptions{}, 0);
    while (at) {
        text.replace(*at, search.size(), with);
        at = FindNextMatch(text, search, TFindOptions{}, *at + with.size());
    }
    return text;
}

void ReplaceAll() {
    std::puts("-- replace all ('tel' -> 'phone', match case off)");
    {
        const std::string text = PhoneFile(10000000, 100000);
        int count = 0;
        const TFigure whole = Measure([&] { count = ReplaceAllMatches(text, "tel", "phone", TFindOptions{}).Count; });
        std::printf("fast:  %.1f MB, %d matches, whole text: %s [target < 0.5 s]\n",
                    static_cast<double>(text.size()) / 1e6, count, Text(whole).c_str());
        const TFigure byLine = Measure([&] {
            TWorkspaceLines lines(text);
            count = ReplaceAllMatches(lines, "tel", "phone", TFindOptions{});
        });
        std::printf("fast:  line by line, line model included: %s, %d matches\n", Text(byLine).c_str(), count);
    }
    {
        const std::string text = PhoneFile(1000000, 10000);
        std::string plain, fast;
        const TFigure p = Measure([&] { plain = PlainReplaceAll(text, "tel", "phone"); }, 1);
        const TFigure f = Measure([&] { fast = ReplaceAllMatches(text, "tel", "phone", TFindOptions{}).Text; });
        std::printf("plain: %.1f MB, 10000 matches: %s; fast on the same: %s (%.0fx), same bytes: %s\n",
                    static_cast<double>(text.size()) / 1e6, Text(p).c_str(), Text(f).c_str(), p.Wall / f.Wall,
                    plain == fast ? "yes" : "NO");
    }
}

void GroupInsertion() {
    std::puts("-- group insertion (row 3, column 2)");
    const std::string text = CustomerFile(200000);
    TWorkspaceLines lines(text);
    size_t changed = 0;
    const TFigure insert = Measure([&] {
        TWorkspaceLines copy(text);
        InsertIntoGroups(copy, 3, 2, "★");
        changed = copy.ChangedLines().size();
    });
    const TFigure split = Measure([&] { lines = TWorkspaceLines(text); });
    std::printf("fast:  %d lines: %s [target < 0.5 s], line model included (alone %s); %zu lines changed\n",
                lines.Count(), Text(insert).c_str(), Text(split).c_str(), changed);
    std::puts("plain: the insertion as first specified is a single forward pass already: the same figure");
}

} // namespace

int main() {
    Extraction();
    ReplaceAll();
    GroupInsertion();
    return 0;
}
