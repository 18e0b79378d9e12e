#include "frame/JpegImage.h"

#include <QDebug>
#include <QFile>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// Everything libjpeg touches lives in this record, owned by the caller of Decode(), so that no
// local of the function that calls setjmp changes between setjmp and a longjmp back into it.
struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf escape{};
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg's default would call exit(); jump back to Decode() with the message instead.
[[noreturn]] void FailDecode(j_common_ptr info) {
    auto* decoder = reinterpret_cast<Decoder*>(info->client_data);
    (*info->err->format_message)(info, decoder->message);
    std::longjmp(decoder->escape, 1);
}

// A warning (level -1) means the data is damaged or ends early: libjpeg would carry on and fill
// the missing rows with grey. Such a picture fails like an error; trace messages are ignored.
void OnMessage(j_common_ptr info, int level) {
    if (level < 0) FailDecode(info);
}

// Only plain C data and the caller-owned Decoder and image between setjmp and longjmp: nothing
// with a destructor is jumped over. Returns false with decoder->message set on failure.
bool Decode(Decoder* decoder, const QByteArray* bytes, QImage* image) {
    decoder->info.err = jpeg_std_error(&decoder->errors);
    decoder->errors.error_exit = FailDecode;
    decoder->errors.emit_message = OnMessage;
    decoder->info.client_data = decoder;
    if (setjmp(decoder->escape)) {
        jpeg_destroy_decompress(&decoder->info);
        return false;
    }
    jpeg_create_decompress(&decoder->info);
    jpeg_mem_src(&decoder->info, reinterpret_cast<const unsigned char*>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(&decoder->info, TRUE);
    decoder->info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decoder->info);
    *image = QImage(static_cast<int>(decoder->info.output_width),
                    static_cast<int>(decoder->info.output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        std::snprintf(decoder->message, sizeof decoder->message, "Picture too large");
        jpeg_destroy_decompress(&decoder->info);
        return false;
    }
    while (decoder->info.output_scanline < decoder->info.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(decoder->info.output_scanline));
        jpeg_read_scanlines(&decoder->info, &row, 1);
    }
    jpeg_finish_decompress(&decoder->info);
    jpeg_destroy_decompress(&decoder->info);
    return true;
}

} // namespace

QImage DecodeJpeg(const QByteArray& bytes) {
    if (bytes.isEmpty()) throw EJpegError("Empty input file");
    Decoder decoder;
    QImage image;
    if (!Decode(&decoder, &bytes, &image)) throw EJpegError(decoder.message);
    return image;
}

QImage LoadJpegFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) RaiseOpenError(QFile::encodeName(path).toStdString());
    return DecodeJpeg(file.readAll());
}

QImage LoadPictureOrBlank(const QString& path) {
    try {
        return LoadJpegFile(path);
    } catch (const Exception& e) {
        qWarning().noquote() << "Picture" << path << "not shown:" << e.what();
        return {};
    }
}
