/*
 * Helpers that keep no state between calls and stand between the PDF writers and qpdf, Poppler and
 * Qt. On the reading side a document is opened and its pages are turned into plain word boxes; on
 * the writing side bytes or a qpdf document go to a path. A document that will not open or a file
 * that cannot be written ends in an exception, so callers have no status to check.
 */
#include "core/document_writers/pdf_writer_support.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

namespace velarion::pdf_writer_internal {

void write_qpdf(QPDF& pdf, const QString& path, StreamStorage storage) {
    // QPDFWriter keeps the name until it writes.
    const QByteArray name = QFile::encodeName(path);
    QPDFWriter writer(pdf, name.constData());
    if (storage == StreamStorage::AsStored) {
        writer.setStreamDataMode(qpdf_s_preserve);
    } else {
        // Compression with a decode level of none touches unfiltered streams only: at a higher
        // level qpdf could unpack streams that already have a filter and compress them again.
        writer.setCompressStreams(true);
        writer.setDecodeLevel(qpdf_dl_none);
    }
    // QPDFWriter carries the source's encryption over unless told otherwise. The deterministic
    // identifier below depends on this too, since qpdf refuses one for encrypted output.
    writer.setPreserveEncryption(false);
    writer.setDeterministicID(true);
    writer.write();
}

std::unique_ptr<Poppler::Document> open_poppler(const QString& pdf_path) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(pdf_path);
    if (!document)
        throw std::runtime_error(QStringLiteral("Cannot open PDF at %1").arg(pdf_path).toStdString());
    // Poppler hands back a document for a password-protected file as well, only locked, so the
    // null check above does not catch it.
    if (document->isLocked())
        throw std::runtime_error(QStringLiteral("PDF at %1 is encrypted").arg(pdf_path).toStdString());
    return document;
}

std::vector<PageWord> page_words(const Poppler::Page& page) {
    std::vector<PageWord> words;
    for (const auto& box : page.textList()) {
        const QRectF r = box->boundingBox();
        words.push_back({box->text(), r.left(), r.right(), r.top(), r.bottom()});
    }
    return words;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure. QFile buffers, so the flush is what brings an error such
    // as a full disk to light while it can still be thrown.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    file.close();
}

QFont drawing_font(const QString& family, double size) {
    QFont font(family);
    font.setPointSizeF(size);
    // No ligatures: the text layer must hold the very characters drawn (an alias copied from the PDF has to
    // match the session's alias again).
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferNoShaping));
    return font;
}

} // namespace velarion::pdf_writer_internal
