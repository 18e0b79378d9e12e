#pragma once
// Helpers of the attachment tests: files in a temporary folder and a Python oracle.

#include "smtp/NMsmtp.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>

#include <string>
#include <vector>

// The encoder's output for input.
std::string Encoded(const std::string& input, UUMethods method);

// A temporary folder that removes itself; files are written into it byte for byte.
class TempFiles {
public:
    TempFiles();
    // Removes the files by their bytes: a name in another code page than the locale's cannot
    // be removed by the folder itself.
    ~TempFiles();
    // Writes bytes to a file of that name inside the folder and returns its full path.
    std::string Write(const std::string& name, const std::string& bytes);
    std::string Path(const std::string& name) const;

private:
    QTemporaryDir FDir;
    std::vector<std::string> FWritten;
};

// Deterministic bytes of every value, for files whose encoding is checked.
std::string TestBytes(size_t size, unsigned seed = 1);

// What a receiving server makes of the body: a "." that begins a line is dropped again.
std::string Unstuffed(const std::string& body);

// Lowercase hexadecimal SHA-256 of bytes, as Python's hashlib prints it.
std::string Sha256Hex(const std::string& bytes);
