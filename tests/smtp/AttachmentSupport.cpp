/*
 * Helpers that make test input and undo or repeat what the sender does to it: files of known
 * bytes, the encoder run on its own, dot removal and hashing. A test writes TestBytes to a file
 * through TempFiles, then compares the assembled part, after Unstuffed, with Encoded for the same
 * bytes.
 */
#include "AttachmentSupport.h"

#include "smtp/NMUUE.h"

#include <QCryptographicHash>

#include <fstream>
#include <unistd.h>

std::string Encoded(const std::string& input, UUMethods method) {
    TMemoryStream in, out;
    in.WriteString(input);
    TNMUUProcessor encoder;
    encoder.Method = method;
    encoder.InputStream = &in;
    encoder.OutputStream = &out;
    encoder.Encode();
    return out.Data();
}

TempFiles::TempFiles() = default;

TempFiles::~TempFiles() {
    for (const auto& path : FWritten) ::unlink(path.c_str());
}

std::string TempFiles::Path(const std::string& name) const {
    return QFile::encodeName(FDir.path()).toStdString() + "/" + name;
}

std::string TempFiles::Write(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    // Noted before the write, so the destructor also removes a file whose writing failed partway.
    FWritten.push_back(path);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string TestBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t state = seed;
    for (auto& c : out) {
        // Unsigned arithmetic wraps at 32 bits, so one seed gives the same bytes on every run.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return out;
}

std::string Unstuffed(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        if (lineStart && body[i] == '.') {
            // Cleared before skipping, so only one dot goes: ".." at a line start becomes ".".
            lineStart = false;
            continue;  // the first "." of a line is the one the sender added
        }
        out += body[i];
        lineStart = body[i] == '\n';
    }
    return out;
}

std::string Sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256).toHex().toStdString();
}
