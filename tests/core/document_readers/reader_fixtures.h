#pragma once
// Files made by the reader tests themselves: DOCX packages, PDFs with and without a text layer, images,
// and stand-in OCR engines (shell scripts) for the engine's failure paths.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace readers_test {

// Writes `bytes` to `path` (parents created); fails the test on error.
void write_bytes(const QString& path, const QByteArray& bytes);

// A ZIP archive with the given members (name, content), in order.
void write_zip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& members);

// A DOCX package around a body (the inner XML of w:body) and optional paragraph styles (inner XML of
// w:styles). `content_type` replaces the main document's content type.
void write_docx(const QString& path, const QString& body_xml, const QString& styles_xml = QString(),
                const QString& content_type = QString());

// One paragraph: style id (empty for none) and runs' inner XML (use run("text") for plain text).
QString paragraph(const QString& style_id, const QString& runs_xml);
QString run(const QString& text);

// A PDF whose pages carry a real text layer, one text per page (lines split at "\n").
void write_text_pdf(const QString& path, const QStringList& page_texts);
// A PDF whose single page is only a picture of `lines` (no text layer).
void write_image_pdf(const QString& path, const QStringList& lines);
// A PDF whose single A4 page is `picture`, stretched over the whole page (a scanned sheet).
void write_scan_pdf(const QString& path, const QImage& picture);
// An image with `lines` drawn in black on white, large enough for OCR.
QImage text_image(const QStringList& lines, int width = 1400, int height = 500);

// An executable shell script at `path` with the given body (after "#!/bin/sh").
void write_script(const QString& path, const QString& body);

// Settings and environment values set for one test and restored afterwards.
class ScopedSetting {
public:
    ScopedSetting(const QString& key, const QVariant& value);
    ~ScopedSetting();

private:
    QString key_;
    std::optional<QVariant> previous_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnv();

private:
    QByteArray name_;
    std::optional<QByteArray> previous_;
};

// Folders named "velarion-ocr-*" in the temporary folder.
QStringList ocr_temp_folders();

} // namespace readers_test
