/*
 * Reads a file in chunks and passes on whole lines only, carrying an unfinished last line over to
 * the next read. Either callback can stop the loop by returning false.
 */
#include "core/LineParts.h"

#include <algorithm>
#include <string>

bool ReadLinesInParts(TFileStream& file, size_t partBytes, const std::function<bool(double share)>& step,
                      const std::function<bool(std::string_view part, double share)>& take) {
    // At least 1, so that an empty file causes no division by zero.
    const double size = static_cast<double>(std::max<int64_t>(file.Size(), 1));
    const auto shareOf = [size](size_t bytes) { return std::min(static_cast<double>(bytes) / size, 1.0); };
    std::string buffer;
    size_t taken = 0;
    for (bool end = false; !end;) {
        if (!step(shareOf(taken))) return false;
        const size_t kept = buffer.size();
        buffer.resize(kept + partBytes);
        const int64_t n = std::max<int64_t>(file.Read(buffer.data() + kept, static_cast<int64_t>(partBytes)), 0);
        buffer.resize(kept + static_cast<size_t>(n));
        end = n == 0;
        size_t cut = buffer.size();
        if (!end) {
            // A CR last of all may be the first half of a CR LF.
            size_t last = buffer.find_last_of("\r\n");
            // With "a\nb\r" the cut falls back to 2: "a\n" goes out and "b\r" waits for the next
            // read.
            if (last != std::string::npos && last + 1 == buffer.size() && buffer[last] == '\r')
                last = last == 0 ? std::string::npos : buffer.find_last_of("\r\n", last - 1);
            // Without a usable line break nothing is handed over, and the buffer grows until one
            // comes.
            cut = last == std::string::npos ? 0 : last + 1;
        }
        taken += cut;
        if (cut > 0 && !take(std::string_view(buffer).substr(0, cut), shareOf(taken))) return false;
        buffer.erase(0, cut);
    }
    return true;
}
