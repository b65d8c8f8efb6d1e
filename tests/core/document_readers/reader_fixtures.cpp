/*
 * Produces on disk the inputs that the reader tests feed in: zipped Word packages, PDFs painted
 * through Qt, and executable shell scripts; it also swaps settings and environment values for the
 * lifetime of a scope object. Word text goes from run() through paragraph() into write_docx(),
 * which wraps it in the package parts and hands them to write_zip(). The file writers check with
 * ASSERT macros, which mark the test failed but return only from the helper itself, so the calling
 * test carries on.
 */
#include "reader_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSettings>
#include <QVariant>

#include <gtest/gtest.h>
#include <zip.h>

namespace readers_test {

namespace {

const char* const kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The ampersand has to go first: done last, it would turn the "&lt;" made from "<" into
// "&amp;lt;". Quotes stay as they are, so the result suits element text, not attribute values.
QString escape_xml(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

} // namespace

void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // QFile::write gives -1 on error and may write less than asked, so the count is compared with
    // the full size.
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void write_zip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& members) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // The sources must outlive zip_close, which is when libzip reads them.
    std::vector<QByteArray> keep;
    keep.reserve(members.size());
    for (const auto& [name, content] : members) {
        keep.push_back(content);
        // The last argument 0 tells libzip not to free the buffer; `keep` goes on owning it.
        zip_source_t* source = zip_source_buffer(archive, keep.back().constData(), keep.back().size(), 0);
        ASSERT_NE(source, nullptr);
        // A good result is the index of the new member, so 0 is a success and -1 a failure.
        // Without ZIP_FL_OVERWRITE a name given twice fails here.
        ASSERT_GE(zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive is written to disk at this point; before it, the added members are only pending.
    ASSERT_EQ(zip_close(archive), 0);
}

// `body_xml` and `styles_xml` go in unescaped and unchecked, so a test can pass broken XML on
// purpose and have it reach the package as written.
void write_docx(const QString& path, const QString& body_xml, const QString& styles_xml,
                const QString& content_type) {
    const QString main_type =
        content_type.isEmpty()
            ? QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml."
                             "document.main+xml")
            : content_type;
    const QByteArray types =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" "
                       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                       "<Override PartName=\"/word/document.xml\" ContentType=\"%1\"/>"
                       "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
                       "</Types>")
            .arg(main_type)
            .toUtf8();
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    // This target is resolved from the folder of the document part, so "styles.xml" means
    // word/styles.xml, while the target in `rels` starts at the package root.
    const QByteArray doc_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/></Relationships>";
    // The two-argument arg() fills both places in one pass, so a "%1" inside the body text is not
    // replaced. The page size is in twentieths of a point: 11906 / 20 = 595.3 and 16838 / 20 =
    // 841.9, which is A4.
    const QByteArray document = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                               "<w:document xmlns:w=\"%1\"><w:body>%2"
                                               "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>"
                                               "</w:body></w:document>")
                                    .arg(QLatin1String(kWordNs), body_xml)
                                    .toUtf8();
    const QByteArray styles =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                       "<w:styles xmlns:w=\"%1\">"
                       "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
                       "<w:name w:val=\"Normal\"/></w:style>%2</w:styles>")
            .arg(QLatin1String(kWordNs), styles_xml)
            .toUtf8();
    write_zip(path, {{QStringLiteral("[Content_Types].xml"), types},
                     {QStringLiteral("_rels/.rels"), rels},
                     {QStringLiteral("word/document.xml"), document},
                     {QStringLiteral("word/_rels/document.xml.rels"), doc_rels},
                     {QStringLiteral("word/styles.xml"), styles}});
}

// Without a style id no w:pPr is written at all. `runs_xml` is inserted as markup, so plain text
// has to pass through run() first.
QString paragraph(const QString& style_id, const QString& runs_xml) {
    const QString props = style_id.isEmpty()
                              ? QString()
                              : QStringLiteral("<w:pPr><w:pStyle w:val=\"%1\"/></w:pPr>").arg(style_id);
    return QStringLiteral("<w:p>") + props + runs_xml + QStringLiteral("</w:p>");
}

// Without xml:space="preserve" a reader may drop spaces at the ends of the text, and tests pass
// runs such as " Titolo ".
QString run(const QString& text) {
    return QStringLiteral("<w:r><w:t xml:space=\"preserve\">") + escape_xml(text) +
           QStringLiteral("</w:t></w:r>");
}

void write_text_pdf(const QString& path, const QStringList& page_texts) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the lines below stand 20 points apart.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(12);
    painter.setFont(font);
    for (qsizetype page = 0; page < page_texts.size(); ++page) {
        // The painter already starts on the first page; a new one is asked for only before the
        // second and later texts.
        if (page > 0)
            writer.newPage();
        int y = 60;
        for (const QString& line : page_texts[page].split(QLatin1Char('\n'))) {
            painter.drawText(50, y, line);
            y += 20;
        }
    }
    painter.end();
}

QImage text_image(const QStringList& lines, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the glyphs equally large whatever resolution the image reports.
    // Baselines fall at 90, 170, 250, 330 and 410, so five lines fit well in the default height of
    // 500.
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 90;
    for (const QString& line : lines) {
        painter.drawText(40, y, line);
        y += 80;
    }
    painter.end();
    return image;
}

void write_image_pdf(const QString& path, const QStringList& lines) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(144);
    QPainter painter(&writer);
    const QImage picture = text_image(lines);
    // Scaled by 3/4, the default 1400 x 500 picture covers 1050 x 375 units. At 144 per inch that
    // is about 7.3 inches wide, which fits on A4 and leaves some 192 image pixels per inch.
    painter.drawImage(QRect(40, 40, picture.width() * 3 / 4, picture.height() * 3 / 4), picture);
    painter.end();
}

void write_scan_pdf(const QString& path, const QImage& picture) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // With the margins at zero, the writer's width and height span the whole sheet, so the
    // rectangle below covers it edge to edge. The picture's proportions are not kept.
    writer.setPageMargins(QMarginsF());
    writer.setResolution(144);
    QPainter painter(&writer);
    painter.drawImage(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), picture);
    painter.end();
}

void write_script(const QString& path, const QString& body) {
    // The tests narrow PATH to control where the engine is found; the script's own tools stay reachable.
    write_bytes(path,
                (QStringLiteral("#!/bin/sh\nPATH=/usr/bin:/bin\n") + body + QLatin1Char('\n')).toUtf8());
    // The file is created without the execute bit, so it could not be started before this call.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// An empty `previous_` records that the key was absent, which differs from any stored value.
// Scopes on the same key must end in reverse order, or an inner value would be put back last.
ScopedSetting::ScopedSetting(const QString& key, const QVariant& value) : key_(key) {
    QSettings settings;
    if (settings.contains(key))
        previous_ = settings.value(key);
    settings.setValue(key, value);
    settings.sync();
}

ScopedSetting::~ScopedSetting() {
    QSettings settings;
    if (previous_)
        settings.setValue(key_, *previous_);
    else
        settings.remove(key_);
    settings.sync();
}

// An empty optional unsets the variable for the scope. qgetenv gives an empty array both for an
// unset and for an empty variable, so the separate check is what lets the destructor restore the
// right one.
ScopedEnv::ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name))
        previous_ = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        qputenv(name_.constData(), *previous_);
    else
        qunsetenv(name_.constData());
}

QStringList ocr_temp_folders() {
    // A new QDir on each call lists the folder as it is now; the results are bare names, not
    // paths.
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("velarion-ocr-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace readers_test
