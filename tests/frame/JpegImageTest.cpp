/*
 * Checks the JPEG decoder on the pictures of the window frame: sizes, channel order, and what
 * happens to damaged or missing data. DecodeJpeg works on bytes and LoadJpegFile on a path, and
 * both report failure by throwing. LoadPictureOrBlank takes a path too, but turns failure into a
 * null image, so that a window can still be shown.
 */
#include "frame/JpegImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

struct PictureSize {
    const char* name;
    int width;
    int height;
};

const PictureSize Pictures[] = {
    {"TopLeft.jpg", 81, 49},
    {"TopCenter.jpg", 1024, 49},
    {"TopRight.jpg", 94, 49},
    {"Min.jpg", 17, 19},
    {"Max.jpg", 17, 19},
    {"Restore.jpg", 17, 19},
    {"Close.jpg", 17, 19},
    {"Left.jpg", 10, 800},
    {"Right.jpg", 13, 800},
    {"BottomLeft.jpg", 10, 12},
    {"BottomCenter.jpg", 1024, 12},
    {"BottomRight.jpg", 13, 12},
};

QString CommittedPicture(const char* name) {
    return QStringLiteral(ORVANE_SOURCE_DIR "/frame/pictures/") + QLatin1String(name);
}

// Uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value; a file
// that does not open fails the test and yields no bytes.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

} // namespace

TEST(JpegImage, DecodesEveryPictureToItsSizeFromTheRepositoryAndTheResources) {
    for (const PictureSize& picture : Pictures) {
        // The same picture is read from the source tree and from the resources built into the
        // program, so a picture left out of the resources fails here.
        for (const QString& path :
             {CommittedPicture(picture.name),
              QStringLiteral(":/frame/pictures/") + QLatin1String(picture.name)}) {
            const QImage image = LoadJpegFile(path);
            EXPECT_EQ(image.size(), QSize(picture.width, picture.height)) << path.toStdString();
        }
    }
}

// Channel order: the close button is red, the title bar blue.
TEST(JpegImage, KeepsTheColoursInRgbOrder) {
    // Swapped red and blue channels would reverse this comparison and the one for the title bar.
    const QColor closeFace = LoadJpegFile(CommittedPicture("Close.jpg")).pixelColor(2, 10);
    EXPECT_GT(closeFace.red(), closeFace.blue() + 60);
    const QColor title = LoadJpegFile(CommittedPicture("TopCenter.jpg")).pixelColor(500, 20);
    EXPECT_GT(title.blue(), title.red() + 60);
}

TEST(JpegImage, FailsOnDataCutShort) {
    const QByteArray whole = ReadAll(CommittedPicture("TopCenter.jpg"));
    // From half of the two-byte start marker up to all but the last two bytes: even a nearly whole
    // picture must fail rather than come back partly filled.
    for (qsizetype keep :
         {qsizetype(1), qsizetype(2), qsizetype(40), whole.size() / 2, whole.size() - 2}) {
        EXPECT_THROW(DecodeJpeg(whole.left(keep)), EJpegError) << "kept " << keep << " bytes";
    }
    // Shows that the failures above come from the cutting and not from the picture.
    EXPECT_NO_THROW(DecodeJpeg(whole));
}

TEST(JpegImage, FailsOnDataThatIsNoJpeg) {
    QByteArray damaged = ReadAll(CommittedPicture("Min.jpg"));
    // An end-of-image marker in the middle of the coded data.
    damaged[damaged.size() - 40] = '\xFF';
    damaged[damaged.size() - 39] = '\xD9';
    // The lengths are given where a literal's length matters: the PNG header contains zero bytes,
    // at which a plain C string would end.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("just some text"),
        QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        QByteArray("\xFF\xD8\xFF\xE0", 4),
        damaged,
    };
    for (const QByteArray& bytes : cases)
        EXPECT_THROW(DecodeJpeg(bytes), EJpegError) << bytes.toHex().toStdString();
}

TEST(JpegImage, ReportsAMissingFileAsAnOpenError) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent.jpg"));
    // Written out instead of using EXPECT_THROW, because the message is compared as well.
    try {
        LoadJpegFile(path);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + path.toStdString());
    }
}

TEST(JpegImage, APictureThatCannotBeDecodedComesBackBlank) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.jpg"));
    QFile cut(path);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(ReadAll(CommittedPicture("Left.jpg")).left(300));
    // Closed before loading, so that the 300 bytes are written out and no longer in the buffer.
    cut.close();
    EXPECT_TRUE(LoadPictureOrBlank(path).isNull());
    EXPECT_TRUE(LoadPictureOrBlank(dir.filePath(QStringLiteral("absent.jpg"))).isNull());
    EXPECT_EQ(LoadPictureOrBlank(CommittedPicture("Left.jpg")).size(), QSize(10, 800));
}
