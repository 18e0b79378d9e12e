#pragma once
// A file of lines read in parts, so that a big one is never held whole twice and its reading can
// show progress and be cancelled between parts.

#include "platform/Streams.h"

#include <cstddef>
#include <functional>
#include <string_view>

// Reads a file part by part and hands each to take: parts of about partBytes that end after a
// line break, or at the end of the file. A part never ends between a CR and its LF, nor inside a
// character, as no byte of a multibyte character of the code pages is a CR or an LF. Before each
// read step hears, and with each part take, how much of the file is taken so far. False when
// step or take said stop.
bool ReadLinesInParts(TFileStream& file, size_t partBytes, const std::function<bool(double share)>& step,
                      const std::function<bool(std::string_view part, double share)>& take);
