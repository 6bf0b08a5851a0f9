#include "picture_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

PictureFile readPictureFile(const QString &path)
{
    PictureFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QCoreApplication::translate("VideoWidget", "Cannot open %1: %2").arg(path, file.errorString());
        return result;
    }
    result.graphics = readGraphicsTrailer(file);

    file.seek(0);
    QImageReader reader(&file);
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty()) {
        // Without a declared size the decoder could allocate anything.
        result.error = QCoreApplication::translate("VideoWidget", "%1 is no picture that can be shown.").arg(path);
        return result;
    }
    if (declared.width() > kMaxPictureSide || declared.height() > kMaxPictureSide
        || qint64(declared.width()) * declared.height() > kMaxPicturePixels) {
        result.error = QCoreApplication::translate("VideoWidget", "The picture %1 is too large (%2 x %3 pixels).")
                           .arg(path)
                           .arg(declared.width())
                           .arg(declared.height());
        return result;
    }
    if (!reader.read(&result.image) || result.image.isNull()) {
        result.image = QImage();
        result.error =
            QCoreApplication::translate("VideoWidget", "Cannot read the picture %1: %2").arg(path, reader.errorString());
    }
    return result;
}

namespace {

// Hands what a picture writer produces to an unbuffered file in blocks, each
// written whole: when the volume takes only part of one, the rest is tried
// again, and that write fails with the system's cause ("No space left on
// device"). A file's own buffer reports such a short write as an error
// without a cause ("Unknown error"). Seeks go to the file (TIFF goes back to
// its header).
class WholeBlockWriter : public QIODevice
{
public:
    explicit WholeBlockWriter(QFileDevice *file) : file_(file) { open(QIODevice::WriteOnly); }
    // Writes what is held; false with `cause` set when the file refuses it.
    bool finish() { return cause_.isEmpty() && writeHeld(); }
    QString cause() const { return cause_; }

    bool seek(qint64 position) override
    {
        if (!finish() || !file_->seek(position))
            return false;
        return QIODevice::seek(position);
    }
    qint64 size() const override { return std::max(file_->size(), file_->pos() + held_.size()); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (!cause_.isEmpty())
            return -1;
        held_.append(data, int(size));
        if (held_.size() >= kBlockBytes && !writeHeld())
            return -1;
        return size;
    }

private:
    static constexpr int kBlockBytes = 64 * 1024;

    bool writeHeld()
    {
        qint64 done = 0;
        while (done < held_.size()) {
            const qint64 written = file_->write(held_.constData() + done, held_.size() - done);
            if (written <= 0) {
                cause_ = file_->errorString();
                held_.clear();
                return false;
            }
            done += written;
        }
        held_.clear();
        return true;
    }

    QFileDevice *file_;
    QByteArray held_;
    QString cause_;
};

} // namespace

bool writePictureFile(const QImage &image, const QString &path, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (image.isNull())
        return fail(QCoreApplication::translate("VideoWidget", "There is no picture to save."));
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QCoreApplication::translate("VideoWidget", "Cannot create the folder %1.").arg(info.absolutePath()));
    QByteArray format = info.suffix().toLower().toLatin1();
    if (format == "tif")
        format = "tiff";
    if (format == "jpeg")
        format = "jpg";
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return fail(QCoreApplication::translate("VideoWidget", "Unknown picture format \"%1\".").arg(info.suffix()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QCoreApplication::translate("VideoWidget", "Cannot write %1: %2").arg(path, file.errorString()));
    const auto cannotWrite = [&](const QString &cause) {
        file.cancelWriting();
        return fail(QCoreApplication::translate("VideoWidget", "Cannot write %1: %2").arg(path, cause));
    };
    WholeBlockWriter blocks(&file);
    QImageWriter writer(&blocks, format);
    writer.setQuality(100);
    // The picture writer only knows that its device failed.
    if (!writer.write(image))
        return cannotWrite(blocks.cause().isEmpty() ? writer.errorString() : blocks.cause());
    // The last block goes to the file and the file to the disk before the
    // commit: QSaveFile's commit reports neither a write it makes on the way
    // (the file takes the picture's name even when it failed) nor a failed
    // sync (a volume that finds it has no room only when the data reach it:
    // NFS, a quota).
    if (!blocks.finish())
        return cannotWrite(blocks.cause());
    if (::fsync(file.handle()) != 0)
        return cannotWrite(qt_error_string(errno));
    if (!file.commit())
        return fail(QCoreApplication::translate("VideoWidget", "Cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

QString nextCaptureFileName(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QStringList() << QStringLiteral("*.jpg"), QDir::Files);
    qint64 next = 0;
    for (const QString &name : names) {
        if (name.size() != 16)
            continue;
        bool ok = false;
        const int number = name.mid(7, 5).toInt(&ok);
        next = std::max(next, qint64(ok ? number : 0) + 1);
    }
    if (next > 99999)
        return QString();
    return QStringLiteral("capture%1.jpg").arg(next, 5, 10, QLatin1Char('0'));
}
