/*
 * Answers small questions about saving, searching and text files without touching a widget.
 * CountLineBreaks tallies a buffer, tallies of several buffers can be added, and TextFileForm
 * turns the sum into the break for new lines and checks the head for a mark. Nothing is kept
 * between calls.
 */
#include "core/WorkspaceCommands.h"

#include "platform/CodePage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

TTxtPath WithTxtExtension(std::string path) {
    if (path.find(".txt") != std::string::npos) return {std::move(path), false};
    path += ".txt";
    return {std::move(path), true};
}

bool FileExists(const std::string& path) {
    // stat follows symbolic links, so a link whose target is gone counts as no file.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool AskBeforeReplacing(const TTxtPath& path) { return path.Appended && FileExists(path.Path); }

const char* const kReplaceQuestion = "%1 已存在。\n要替换它吗?";

TMenuDealEnabling MenuDealEnabling(bool hasSelection, bool hasLines) {
    TMenuDealEnabling e;
    e.Cut = e.Copy = e.Delete = hasSelection;
    e.Clear = e.All = hasLines;
    e.Paste = true;
    return e;
}

size_t SearchStart(size_t selectionStart, size_t selectionLength) {
    return selectionLength > 0 ? selectionStart + selectionLength : 0;
}

TLineBreakCounts& TLineBreakCounts::operator+=(const TLineBreakCounts& other) {
    Lf += other.Lf;
    Cr += other.Cr;
    CrLf += other.CrLf;
    return *this;
}

TLineBreakCounts CountLineBreaks(std::string_view bytes) {
    TLineBreakCounts counts;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        // Most bytes are no break: let the library look for the next LF, then count the CRs
        // that stand alone on the way.
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = lf ? lf : end;
        // A CR right before the found LF is left to the CR LF count below: in CR CR LF only the
        // first CR counts here. Without a further LF, lf is null and every remaining CR counts.
        for (const char* cr = p; (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<size_t>(stop - cr))));
             ++cr)
            if (cr + 1 != lf) ++counts.Cr;
        if (!lf) break;
        // The test lf > p keeps the look back inside the buffer when the LF is its first byte.
        if (lf > p && lf[-1] == '\r') ++counts.CrLf;
        else ++counts.Lf;
        p = lf + 1;
    }
    return counts;
}

TTextFileForm TextFileForm(std::string_view head, const TLineBreakCounts& breaks) {
    TTextFileForm form;
    // The marks of the code pages that have one; GBK has none.
    for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\x84\x31\x95\x33")}) {
        const bool ours = mark.size() == 3 ? CodePage::Current() == CodePage::Kind::Utf8
                                           : CodePage::Current() == CodePage::Kind::Gb18030;
        if (ours && head.substr(0, mark.size()) == mark) form.Bom = std::string(mark);
    }
    // LF wins a tie with CR, but not one with CR LF: 3 LF, 3 CR and 2 CR LF give LF.
    if (breaks.Lf > breaks.CrLf && breaks.Lf >= breaks.Cr) form.LineBreak = "\n";
    else if (breaks.Cr > breaks.CrLf && breaks.Cr > breaks.Lf) form.LineBreak = "\r";
    return form;
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Root may write anything: what counts for it is that nobody was meant to.
    if (::geteuid() == 0) return (st.st_mode & 0222) == 0;
    // Only EACCES counts, so a read-only file system (EROFS) does not make the file read-only
    // here.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

const char* const kReadOnlyQuestion = "文件是只读的，是否仍然保存？";
