#include "core/WorkspaceCommands.h"

#include "platform/CodePage.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

TTxtPath WithTxtExtension(std::string path) {
    if (path.find(".txt") != std::string::npos) return {std::move(path), false};
    path += ".txt";
    return {std::move(path), true};
}

bool FileExists(const std::string& path) {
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

namespace {
enum : unsigned { BreakLf = 1, BreakCr = 2, BreakCrLf = 4 };
}

unsigned LineBreakKinds(std::string_view bytes) {
    unsigned kinds = 0;
    for (size_t i = bytes.find_first_of("\r\n"); i != std::string_view::npos; i = bytes.find_first_of("\r\n", i + 1)) {
        if (bytes[i] == '\n') {
            kinds |= BreakLf;
        } else if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            kinds |= BreakCrLf;
            ++i;
        } else {
            kinds |= BreakCr;
        }
        // Mixed already: nothing further changes the form.
        if (kinds & (kinds - 1)) break;
    }
    return kinds;
}

TTextFileForm TextFileForm(std::string_view head, unsigned kinds) {
    TTextFileForm form;
    // The marks of the code pages that have one; GBK has none.
    for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\x84\x31\x95\x33")}) {
        const bool ours = mark.size() == 3 ? CodePage::Current() == CodePage::Kind::Utf8
                                           : CodePage::Current() == CodePage::Kind::Gb18030;
        if (ours && head.substr(0, mark.size()) == mark) form.Bom = std::string(mark);
    }
    if (kinds == BreakLf || kinds == BreakCr) form.LineBreak.assign(1, kinds == BreakLf ? '\n' : '\r');
    return form;
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Root may write anything: what counts for it is that nobody was meant to.
    if (::geteuid() == 0) return (st.st_mode & 0222) == 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

const char* const kReadOnlyQuestion = "文件是只读的，是否仍然保存？";
