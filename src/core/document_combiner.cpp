/*
 * Loading happens in two steps that share only the list of reads: the first turns each path into a
 * document or an error line, the second folds those entries, in the same order, into one input. A
 * failure in one file is kept as data in its entry, so the files after it are still read. The
 * second step opens no file and also works on a list cut short by a cancel.
 */
#include "core/document_combiner.h"

#include "core/document_readers/reader_factory.h"
#include "core/i18n.h"

#include <QFileInfo>

namespace velarion {

std::vector<FileRead> read_files(const QStringList& paths, const std::atomic<bool>* cancel,
                                 const std::function<void(int, int)>& progress) {
    std::vector<FileRead> reads;
    reads.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) {
        if (cancel != nullptr && cancel->load())
            break;
        // The entry starts with neither a document nor an error; one of the two is filled before
        // it is stored.
        FileRead read{path, std::nullopt, QString()};
        const QString name = QFileInfo(path).fileName();
        if (!is_supported(path)) {
            read.error = name + QStringLiteral(": ") + t(QStringLiteral("msg.type_not_supported"));
        } else {
            try {
                read.document = load_document(path);
            } catch (const std::exception& e) {
                read.error = name + QStringLiteral(": ") + QString::fromUtf8(e.what());
            }
        }
        reads.push_back(std::move(read));
        // Called after the entry is stored, so the count includes the file just done, failed ones
        // too: the first of three gives (1, 3).
        if (progress)
            progress(static_cast<int>(reads.size()), static_cast<int>(paths.size()));
    }
    return reads;
}

CombinedInput combine_documents(const std::vector<FileRead>& reads, const QString& existing_text) {
    CombinedInput input;
    QStringList plain_sections, markdown_sections, warnings;
    for (const FileRead& read : reads) {
        if (!read.document) {
            input.errors << read.error;
            continue;
        }
        const LoadedDocument& doc = *read.document;
        const QString name = QFileInfo(read.path).fileName();
        input.documents << doc;
        input.paths << read.path;
        warnings << doc.warnings;
        if (!doc.plain_text.isEmpty())
            plain_sections << QStringLiteral("# --- ") + name + QStringLiteral(" ---\n") + doc.plain_text;
        if (!doc.markdown_text.isEmpty())
            markdown_sections << QStringLiteral("## ") + name + QStringLiteral("\n\n") + doc.markdown_text;
    }
    // Files that were read but hold no plain text still appear in the documents, paths and
    // warnings; only the input document stays empty.
    if (plain_sections.isEmpty())
        return input;
    const QString joined = plain_sections.join(QStringLiteral("\n\n"));
    // The count includes files without plain text, so one file with text plus one without takes
    // the mixed form below.
    if (input.documents.size() == 1 && existing_text.isEmpty()) {
        input.document = input.documents.first();
        return input;
    }
    LoadedDocument mixed;
    mixed.plain_text =
        existing_text.isEmpty() ? joined : (existing_text + QStringLiteral("\n\n") + joined).trimmed();
    mixed.markdown_text = markdown_sections.join(QStringLiteral("\n\n")).trimmed();
    if (mixed.markdown_text.isEmpty())
        mixed.markdown_text = mixed.plain_text;
    mixed.source_format = QStringLiteral("mixed");
    mixed.preserve_format_supported = false;
    mixed.warnings = warnings;
    input.document = std::move(mixed);
    return input;
}

} // namespace velarion
