#pragma once
// The batch-mode command line: `velarion --batch FILES --out DIR [options]`.

#include <QString>
#include <QStringList>

#include <optional>

namespace velarion {

struct BatchArgs {
    bool batch = false;
    QStringList files;
    QString out;
    QString format;               // "auto", "pdf" or "txt"
    std::optional<QString> style; // "plausible" or "placeholder"
    bool session_per_file = false;
    bool verbose = false;
    std::optional<QString> report;

    bool operator==(const BatchArgs&) const = default;

    // Parses the whole process argument list (argv[0] is the program name, used in usage and help texts).
    // Long options may be abbreviated to any unambiguous prefix and take their value as the next argument
    // or after "="; "--" ends option reading. A usage error writes the usage line and the error to standard
    // error, a help request writes the help to standard output; both then throw std::invalid_argument
    // "Argument parsing failed: 2" (error) or "...: 0" (help). "--batch" without files throws
    // std::invalid_argument "--batch flag specified but no files given".
    static BatchArgs parse(const QStringList& argv);

    // The texts parse() writes, for callers and tests.
    static QString usage_text(const QString& prog);
    static QString help_text(const QString& prog);
};

} // namespace velarion
