#include "core/document_writers/pdf_writer.h"
#include "core/utils/paths.h"

#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_strategy_detector.h"
#include "core/document_writers/pdf_stream_writer.h"
#include "core/utils/atomic_file.h"
#include "core/utils/logging.h"
#include "core/utils/termination_cleanup.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velarion {
namespace pdf_writer_internal {

std::function<void(const QString&)>& attempt_observer() {
    static std::function<void(const QString&)> observer;
    return observer;
}

} // namespace pdf_writer_internal

// ---- The writer
// --------------------------------------------------------------------------------------------

namespace {

using namespace pdf_writer_internal;

logging::Logger& writer_log() {
    return logging::get_logger(QStringLiteral("core.document_writers.pdf_writer"));
}

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// A private file beside the destination that attempts write into; it replaces the destination only on
// commit and is removed on every other path.
class PendingOutput {
public:
    explicit PendingOutput(const QString& destination) : destination_(destination) {
        // The file is made and registered for the cleanup at termination in one step, so that no moment is
        // left in which a signal could end the process with the file made but unknown to the cleanup.
        for (int attempt = 0;; ++attempt) {
            const QString candidate = part_file_name(destination);
            int error = 0;
            const int token = termination_cleanup::register_made_path(candidate, [&] {
                const int fd = ::open(QFile::encodeName(candidate).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                error = errno;
                if (fd < 0)
                    return false;
                ::close(fd);
                return true;
            });
            if (token != 0) {
                path_ = candidate;
                cleanup_token_ = token;
                break;
            }
            if (error != EEXIST || attempt >= 100)
                fail(QStringLiteral("Impossibile scrivere il file %1: %2")
                         .arg(destination, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (attempt_observer())
            attempt_observer()(path_);
    }
    ~PendingOutput() {
        if (!committed_)
            QFile::remove(path_);
        termination_cleanup::unregister_path(cleanup_token_);
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const QString& path() const { return path_; }

    void commit() {
        if (QFileInfo::exists(destination_))
            QFile::setPermissions(path_, QFile::permissions(destination_));
        else
            ::chmod(QFile::encodeName(path_).constData(), static_cast<mode_t>(default_file_mode()));
        if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(destination_).constData()) !=
            0)
            fail(QStringLiteral("Impossibile scrivere il file %1: %2")
                     .arg(destination_, QString::fromLocal8Bit(std::strerror(errno))));
        committed_ = true;
    }

private:
    QString destination_;
    QString path_;
    int cleanup_token_ = 0;
    bool committed_ = false;
};

// Whether the written file still holds an original anywhere a reader can get it: one of `rows` in its text
// layer or page content, one of `outside_rows` (the whole session's) in its strings, metadata, embedded
// files and appearance streams.
bool originals_remain(const QString& path, const MappingRows& rows, const MappingRows& outside_rows) {
    if (rows.empty() && outside_rows.empty())
        return false;
    const int remaining = rows.empty() ? 0 : count_remaining_originals(path, rows);
    if (remaining != 0)
        writer_log().warning(
            remaining < 0 ? QStringLiteral("Written PDF cannot be read back for checking")
                          : QStringLiteral("Written PDF still holds %1 original value(s)").arg(remaining));
    const QStringList places = pdf_privacy::remaining_originals(path, rows, outside_rows);
    if (!places.isEmpty())
        writer_log().warning(QStringLiteral("Written PDF still holds original values in: %1")
                                 .arg(places.join(QStringLiteral(", "))));
    return remaining != 0 || !places.isEmpty();
}

// What the writer knows of each strategy a caller can ask for: the page writer, the rows it writes, the
// checks its output must pass and the message of each failed check, for a requested strategy (shown to the
// user) and for an attempt of "auto" (logged before the next attempt).
struct CheckMessages {
    QString nothing_replaced;
    QString no_visible_content; // where the visible-content check runs
    QString originals_left;
};

// What a page writer did: the places it replaced and what the user should know about its file.
struct Written {
    int replaced = 0;
    QStringList warnings;
};

struct StrategyEntry {
    PdfStrategy strategy;
    // Writes the source with the rows at the target.
    Written (*write)(const QString& source, const QString& target, const MappingRows& rows);
    bool scrambled_rows;         // writes the shape-scrambled originals instead of the effective rows
    bool checks_visible_content; // refuses an output without visible content
    CheckMessages requested;
    CheckMessages attempt; // stream replacement and visual overlay, the two attempts of "auto"
    QString attempt_name;  // names a failed attempt in the log
};

Written write_stream(const QString& source, const QString& target, const MappingRows& rows) {
    const StreamReplacementResult result = write_anonymized_pdf_stream(source, target, rows);
    return {result.replaced_count, result.warnings};
}

Written write_overlay(const QString& source, const QString& target, const MappingRows& rows) {
    return {write_overlay_pdf(source, target, rows), {}};
}

Written write_removal_overlay(const QString& source, const QString& target, const MappingRows& rows) {
    return {write_removal_overlay_pdf(source, target, rows), {}};
}

const std::vector<StrategyEntry>& strategy_table() {
    static const std::vector<StrategyEntry> table = {
        {PdfStrategy::STREAM_REPLACEMENT,
         write_stream,
         false,
         true,
         {QStringLiteral("Stream replacement non ha applicato sostituzioni. Prova con 'Visual Overlay' o "
                         "'Character Scrambler'."),
          QStringLiteral("Output stream replacement non valido (PDF senza contenuto visibile). Prova con "
                         "'Visual Overlay' o 'Character Scrambler'."),
          QStringLiteral("Stream replacement non ha sostituito tutti i dati originali. Prova con 'Visual "
                         "Overlay' o 'Character Scrambler'.")},
         {QStringLiteral("Stream replacement non ha applicato sostituzioni."),
          QStringLiteral("Output stream replacement non valido: PDF senza contenuto visibile."),
          QStringLiteral("Stream replacement non ha sostituito tutti i dati originali.")},
         QStringLiteral("Stream replacement")},
        {PdfStrategy::VISUAL_OVERLAY,
         write_overlay,
         false,
         false,
         {QStringLiteral("Visual Overlay non ha applicato sostituzioni. Prova con 'Stream Replacement' o "
                         "'Character Scrambler'."),
          {},
          QStringLiteral("Visual Overlay non ha coperto tutti i dati originali. Prova con 'Stream "
                         "Replacement' o 'Character Scrambler'.")},
         {QStringLiteral("Nessuna sostituzione applicata nel PDF preservato."),
          {},
          QStringLiteral("Visual Overlay non ha coperto tutti i dati originali.")},
         QStringLiteral("Visual overlay")},
        {PdfStrategy::REMOVE_OVERLAY,
         write_removal_overlay,
         false,
         false,
         {QStringLiteral("Rimozione campi non ha applicato sostituzioni. Prova con 'Visual Overlay' o "
                         "'Stream Replacement'."),
          {},
          QStringLiteral("Rimozione campi non ha coperto tutti i dati originali. Prova con 'Visual "
                         "Overlay' o 'Stream Replacement'.")},
         {},
         {}},
        {PdfStrategy::CHAR_SCRAMBLER,
         write_overlay,
         true,
         false,
         {QStringLiteral("Character Scrambler non ha applicato sostituzioni. Prova con 'Visual Overlay' o "
                         "'Stream Replacement'."),
          {},
          QStringLiteral("Character Scrambler non ha coperto tutti i dati originali. Prova con 'Visual "
                         "Overlay' o 'Stream Replacement'.")},
         {},
         {}},
    };
    return table;
}

const StrategyEntry& entry_for(PdfStrategy strategy) {
    const auto& table = strategy_table();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const StrategyEntry& entry) { return entry.strategy == strategy; });
    if (found == table.end())
        fail(QStringLiteral("Strategia PDF non supportata: ") + pdf_strategy_value(strategy));
    return *found;
}

// Runs the entry's page writer into `target`, then its checks in this order: something replaced (unless
// `accept_nothing_covered`), visible content where the entry asks for it, no original left. A failed check
// throws std::runtime_error with its message from `messages`; the page writer's own errors pass on.
// `accept_nothing_covered`: an overlay that found no original on any page is a faithful copy of a document
// that holds none of the rows' values; otherwise such an output is refused, since the originals it should
// have covered still show in the page pictures.
Written write_and_check(const StrategyEntry& entry, const CheckMessages& messages, const QString& source,
                        const QString& target, const MappingRows& rows, const MappingRows& outside_rows,
                        bool accept_nothing_covered) {
    Written written = entry.write(source, target, rows);
    if (!rows.empty() && written.replaced == 0 && !accept_nothing_covered)
        fail(messages.nothing_replaced);
    if (entry.checks_visible_content && !pdf_has_visible_content(target))
        fail(messages.no_visible_content);
    if (originals_remain(target, rows, outside_rows))
        fail(messages.originals_left);
    return written;
}

PreservedPdfWriteResult run_requested(const StrategyEntry& entry, const QString& source,
                                      const AnonymizedDocument& anonymized, const QString& output_path,
                                      const MappingRows& mappings, const MappingRows& effective,
                                      const MappingRows& outside_rows) {
    PendingOutput pending(output_path);
    const MappingRows rows =
        entry.scrambled_rows ? build_scrambler_mappings(mappings, anonymized) : effective;
    Written written =
        write_and_check(entry, entry.requested, source, pending.path(), rows, outside_rows, false);
    pending.commit();
    return {output_path, pdf_strategy_value(entry.strategy), written.replaced, std::move(written.warnings)};
}

// Each attempt writes its own private file, removed as soon as the attempt fails, so a failed attempt
// never leaves anything beside the destination while the next one runs. `why` gets the reason of a
// failure.
std::optional<PreservedPdfWriteResult> try_attempt(const StrategyEntry& entry, const QString& source,
                                                   const QString& output_path, const MappingRows& effective,
                                                   const MappingRows& outside_rows,
                                                   bool accept_nothing_covered, QString& why) {
    PendingOutput pending(output_path);
    Written written;
    try {
        written = write_and_check(entry, entry.attempt, source, pending.path(), effective, outside_rows,
                                  accept_nothing_covered);
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
        writer_log().info(QStringLiteral("%1 attempt failed: %2").arg(entry.attempt_name, why));
        return std::nullopt;
    }
    pending.commit();
    return PreservedPdfWriteResult{output_path, pdf_strategy_value(entry.strategy), written.replaced,
                                   std::move(written.warnings)};
}

PreservedPdfWriteResult run_reflow(const AnonymizedDocument& anonymized, const QString& output_path,
                                   const MappingRows& effective, const MappingRows& outside_rows) {
    PendingOutput pending(output_path);
    write_reflow_pdf(anonymized, pending.path());
    if (originals_remain(pending.path(), effective, outside_rows))
        fail(QStringLiteral("Il testo anonimizzato contiene ancora dati originali: PDF non salvato."));
    pending.commit();
    return {output_path, pdf_strategy_value(PdfStrategy::REFLOW_FALLBACK), 0};
}

// Whether some row's alias shows in the anonymized text, that is whether this document held any value of
// the rows (in a session shared by several documents most rows may come from the others).
bool shows_some_alias(const MappingRows& mappings, const AnonymizedDocument& anonymized) {
    const QString current_text = anonymized.plain_text + QLatin1Char('\n') + anonymized.markdown_text;
    return std::any_of(mappings.begin(), mappings.end(), [&](const MappingRow& row) {
        return !row.alias.isEmpty() && current_text.contains(row.alias);
    });
}

} // namespace

PreservedPdfWriteResult write_anonymized_pdf(const QString& source_pdf_path,
                                             const AnonymizedDocument& anonymized, const QString& output_path,
                                             const MappingRows& mappings, PdfStrategy strategy,
                                             const TextAnonymizer& outside) {
    if (strategy == PdfStrategy::REFLOW_FALLBACK)
        fail(QStringLiteral("Strategia PDF non supportata: ") + pdf_strategy_value(strategy));
    if (same_file(source_pdf_path, output_path))
        fail(QStringLiteral("Il PDF di destinazione coincide con il PDF di origine: scegli un altro file."));
    const MappingRows effective = prepare_effective_mappings(mappings, anonymized);
    // What lies outside the page text is cleaned once, in a private copy that every attempt writes from.
    const pdf_privacy::CleanedSource cleaned(source_pdf_path, output_path, outside, mappings);
    const QString& source = cleaned.path();
    const MappingRows& outside_rows = cleaned.outside_rows();

    if (strategy != PdfStrategy::AUTO) {
        try {
            PreservedPdfWriteResult result = run_requested(entry_for(strategy), source, anonymized,
                                                           output_path, mappings, effective, outside_rows);
            result.warnings += cleaned.warnings(result.strategy);
            return result;
        } catch (const std::runtime_error& e) {
            // A page writer's message names the file the user chose, not the private copy.
            const QString message = QString::fromUtf8(e.what());
            if (source == source_pdf_path || !message.contains(source))
                throw;
            throw std::runtime_error(QString(message).replace(source, source_pdf_path).toStdString());
        }
    }

    // A text PDF stays text: its pages become pictures only when the text cannot be replaced in place, and
    // only the anonymized text is written when not even that works. The warnings say which, and why.
    const StrategyEntry& stream = entry_for(PdfStrategy::STREAM_REPLACEMENT);
    const StrategyEntry& overlay = entry_for(PdfStrategy::VISUAL_OVERLAY);
    std::optional<PreservedPdfWriteResult> result;
    QStringList notes;
    QString why;
    // A document that holds none of the rows' values (a session shared by several) is copied as it is.
    const bool holds_no_value = !shows_some_alias(mappings, anonymized);
    if (choose_pdf_strategy(source) == PdfStrategy::STREAM_REPLACEMENT) {
        result = try_attempt(stream, source, output_path, effective, outside_rows, holds_no_value, why);
        if (!result) {
            notes << QStringLiteral("La sostituzione nel testo delle pagine non è riuscita (%1)").arg(why);
            result = try_attempt(overlay, source, output_path, effective, outside_rows, holds_no_value, why);
        }
    } else {
        notes << QStringLiteral("La prima pagina non ha testo da sostituire (scansione o file illeggibile)");
        result = try_attempt(overlay, source, output_path, effective, outside_rows, false, why);
    }
    if (result && result->strategy == pdf_strategy_value(PdfStrategy::VISUAL_OVERLAY)) {
        notes << QStringLiteral("le pagine sono state salvate come immagini (Visual Overlay): il loro testo "
                                "non è più selezionabile.");
    } else if (!result) {
        notes << QStringLiteral("Visual Overlay non è riuscito (%1)").arg(why);
        result = run_reflow(anonymized, output_path, effective, outside_rows);
        notes << QStringLiteral("il PDF contiene solo il testo anonimizzato: impaginazione, immagini e "
                                "caratteri dell'originale non sono conservati.");
    }
    if (!notes.isEmpty()) {
        // The reasons name the file the user chose, not the private copy.
        result->warnings.prepend(notes.join(QStringLiteral("; ")).replace(source, source_pdf_path));
    }
    result->warnings += cleaned.warnings(result->strategy);
    return *result;
}

PreservedPdfWriteResult write_anonymized_pdf(const QString& source_pdf_path,
                                             const AnonymizedDocument& anonymized, const QString& output_path,
                                             const MappingRows& mappings, const QString& strategy,
                                             const TextAnonymizer& outside) {
    const std::optional<PdfStrategy> requested = pdf_strategy_from_value(strategy);
    if (!requested)
        fail(QStringLiteral("Strategia PDF non supportata: ") + strategy);
    return write_anonymized_pdf(source_pdf_path, anonymized, output_path, mappings, *requested, outside);
}

} // namespace velarion