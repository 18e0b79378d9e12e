/*
 * Writes one text at the same row and column of successive groups of lines. The row and column
 * texts are converted first, then the groups are walked from top to bottom. A target line is
 * replaced whole, so the line count taken at the start holds for the entire walk.
 */
#include "core/GroupInsertion.h"

#include "platform/CodePage.h"
#include "platform/Convert.h"

bool InsertIntoLine(TWorkspaceLines& lines, long long t, int column, std::string_view content) {
    if (t < 0 || t >= lines.Count() || content.empty()) return false;
    const int index = static_cast<int>(t);
    const std::string_view line = lines.Line(index);
    size_t at = column <= 1 ? 0 : static_cast<size_t>(column) - 1;
    if (at >= line.size()) at = line.size();
    else at = CodePage::CharStart(line, at);
    std::string changed;
    changed.reserve(line.size() + content.size());
    changed.append(line.substr(0, at)).append(content).append(line.substr(at));
    lines.Replace(index, std::move(changed));
    return true;
}

int InsertIntoGroups(TWorkspaceLines& lines, int row, int column, std::string_view content) {
    const int n = lines.Count();
    if (n < 3 || row < 1) return 0;
    int groups = 0;
    if (InsertIntoLine(lines, static_cast<long long>(PrevSeparatorLine(lines, 2)) + row, column, content))
        ++groups;
    // Wide arithmetic: a huge row lands past the end instead of wrapping round.
    long long p = 3;
    while (p < n) {
        const int e = NextSeparatorLine(lines, static_cast<int>(p));
        if (e == n) break;
        const long long t = static_cast<long long>(e) + row;
        if (InsertIntoLine(lines, t, column, content)) ++groups;
        p = t + 1;
    }
    return groups;
}

int RunInsertion(TWorkspaceLines& lines, const std::string& rowText,
                 const std::string& columnText, std::string_view content) {
    const int row = StrToInt(rowText);
    const int column = StrToInt(columnText);
    return InsertIntoGroups(lines, row, column, content);
}
