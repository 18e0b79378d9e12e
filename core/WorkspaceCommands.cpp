#include "core/WorkspaceCommands.h"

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
