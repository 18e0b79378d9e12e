#pragma once
// The frame's own JPEG loader, on libjpeg. Qt's image plug-ins are not used for the pictures: a
// damaged or cut-off picture must fail as a whole, where libjpeg by itself would end the process
// on an error and merely warn about a truncated file (padding the rest of the picture with grey).

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// A picture that cannot be decoded; the message is libjpeg's own text.
class EJpegError : public Exception {
public:
    using Exception::Exception;
};

// Decodes JPEG bytes into an RGB image at the picture's own size. Any libjpeg error or warning
// (not a JPEG, corrupt data, data that ends early) raises EJpegError.
QImage DecodeJpeg(const QByteArray& bytes);

// Reads and decodes a file or a Qt resource (":/..."). Raises EFOpenError when it cannot be read
// and EJpegError when it cannot be decoded.
QImage LoadJpegFile(const QString& path);

// The frame's way of taking a picture: a picture that cannot be read or decoded is reported on
// the debug output and comes back null, so its part stays blank and the window still works.
QImage LoadPictureOrBlank(const QString& path);
