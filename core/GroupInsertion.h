#pragma once
// Group insertion: one fixed text written into every group of lines of the workspace, at the same
// row of each group and the same column of that row.

#include "core/WorkspaceLines.h"

#include <string>
#include <string_view>

// Line t gets the content before its byte at column (counted from 1): a column of 1 or less
// inserts at the start, one past the end appends. A column inside a multibyte character moves to
// the start of that character. A line outside the text, or an empty content, changes nothing;
// the result says whether the line changed.
bool InsertIntoLine(TWorkspaceLines& lines, long long t, int column, std::string_view content);

// Inserts into row `row` (from 1) of the first group, found by looking at lines 1 and 0 only,
// and then of each group that opens after a separator line found from two lines below the last
// changed line on. Fewer than three lines, or a row below 1, change nothing; no line is added or
// removed. Returns the number of groups that received the content.
int InsertIntoGroups(TWorkspaceLines& lines, int row, int column, std::string_view content);

// The insert command with the edits' texts: converts the row and then the column (a bad one
// raises EConvertError "'%s' is not a valid integer value" before any line changes), then
// inserts. Returns the number of groups that received the content.
int RunInsertion(TWorkspaceLines& lines, const std::string& rowText,
                 const std::string& columnText, std::string_view content);
