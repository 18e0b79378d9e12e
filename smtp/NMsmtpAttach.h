#pragma once
// The header of an attachment part, which names the file.

#include "smtp/NMsmtp.h"

#include <string>
#include <string_view>

// The file name of an attachment entry: what follows its last "/", "\" or ":", without CR, LF
// or NUL.
std::string AttachmentFileName(std::string_view entry);

// The part header for entry: the boundary line, Content-Type with name=, the transfer
// encoding (base64, or x-uuencode for UU lines), Content-Disposition with filename= and the
// empty line, each ended by CR LF.
std::string AttachmentPartHeader(const std::string& boundary, std::string_view entry, UUMethods method);
