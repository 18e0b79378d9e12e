#pragma once
// A preview of a send: the messages that Send would deliver, written into files instead, one per
// recipient, exactly as a server would store them. Nothing connects.

#include <string>
#include <string_view>

class TNMSMTP;

struct TPreviewResult {
    // Files written, and messages the send would deliver.
    int Written = 0;
    int Total = 0;
};

// How many messages a preview writes unless all are asked for.
inline constexpr int kPreviewLimit = 100;

// Assembles smtp's message and returns what goes out after DATA (header block and body) with the
// transparency dots taken off again, as the receiving server stores it.
std::string ReceivedText(TNMSMTP& smtp);

// "<position>-<address>.eml": the position counted from 1 with at least width digits, and the
// entry's address (the entry itself when it holds none) made safe as a file name: no path
// separators or control bytes, and not too long for the file system.
std::string PreviewFileName(int position, int width, std::string_view entry);

// Writes bytes as the file path, replacing one that is there; on failure nothing is left behind
// and EFCreateError "Cannot create file %s" is raised.
void WritePreviewFile(const std::string& path, std::string_view bytes);
