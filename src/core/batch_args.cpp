/*
 * Parses the batch command line in two passes driven by one option table, which also supplies the
 * usage and help texts. The first pass sorts each argument into positional, option or "--" marker;
 * the second walks those kinds, fills the result and sets aside what it can't place. Usage errors
 * and help requests write their text first and then unwind with an internal exception, which
 * parse() turns into the caller's one. Checks that need the whole line, such as the required
 * output folder, run after the walk.
 */
#include "core/batch_args.h"

#include <QRegularExpression>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace velarion {

namespace {

const QString kDescription = QStringLiteral("Velarion batch mode for processing multiple documents");
constexpr int kTextWidth = 78;
// Column at which help texts start, counted from 0.
constexpr int kHelpPosition = 24;

enum class Kind { Help, Flag, Value };

struct Option {
    QString name; // long option string
    Kind kind;
    QString metavar;
    QStringList choices;
    QString help;
};

// The order here is the order in the usage line, the help and the candidates of an ambiguity
// error. Classified keeps pointers into this table, which stay valid because it is static and
// const. A new entry also needs its own branch in parse(), whose last branches take any flag or
// value option not named before them.
const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"--help", Kind::Help, {}, {}, "show this help message and exit"},
        {"--batch", Kind::Flag, {}, {}, "Enable batch mode"},
        {"--out", Kind::Value, "OUT", {}, "Output directory for anonymized files"},
        {"--format", Kind::Value, "FORMAT", {"auto", "pdf", "txt"}, "Output format (default: auto)"},
        {"--style", Kind::Value, "STYLE", {"plausible", "placeholder"}, "Anonymization style (optional)"},
        {"--session-per-file", Kind::Flag, {}, {}, "Create a separate session for each file"},
        {"--verbose", Kind::Flag, {}, {}, "Enable verbose output"},
        {"--report", Kind::Value, "REPORT", {}, "Path to JSON report file (optional)"},
    };
    return table;
}

// A fixed choice list takes the place of the metavar, so "--format" shows as {auto,pdf,txt} and
// its FORMAT is not printed.
QString metavar_of(const Option& o) {
    return o.choices.isEmpty() ? o.metavar : QStringLiteral("{") + o.choices.join(u',') + u'}';
}

QString invocation_of(const Option& o) {
    if (o.kind == Kind::Help)
        return QStringLiteral("-h, --help");
    return o.kind == Kind::Value ? o.name + u' ' + metavar_of(o) : o.name;
}

// The parser's stop: its text has been written; parse() turns it into the caller's exception.
struct ParserExit {
    // 2 after a usage error, 0 after a help request; it ends up as the number in the message that
    // parse() throws.
    int status;
};

void write_to(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushed at once so that the text is out before the exception that follows it can end the
    // program.
    std::fflush(stream);
}

[[noreturn]] void usage_error(const QString& prog, const QString& message) {
    write_to(stderr, BatchArgs::usage_text(prog) + prog + QStringLiteral(": error: ") + message + u'\n');
    throw ParserExit{2};
}

struct Classified {
    enum Type { Positional, Optional, DoubleDash } type;
    const Option* option = nullptr; // null for an unknown option
    // Text glued to the option, as in "--out=dir". Absent means the value must come from the next
    // argument, while "--out=" gives a present but empty value.
    std::optional<QString> explicit_value;
};

// Accepts "-5", "-1.5" and "-.5", but not "-5." or "-1e3".
bool looks_like_negative_number(const QString& arg) {
    static const QRegularExpression re(QStringLiteral("^-\\d+$|^-\\d*\\.\\d+$"));
    return re.match(arg).hasMatch();
}

// Decides what one argument is from its own text alone; parse() handles "--" and what follows it
// before calling this. The tests run from exact to loose: full name, name before "=", prefix, and
// only then the exceptions that make a dashed argument positional. An ambiguous prefix ends
// parsing here.
Classified classify(const QString& prog, const QString& arg) {
    // A lone "-" counts as a positional, like an empty argument.
    if (arg.isEmpty() || arg.at(0) != u'-' || arg.size() == 1)
        return {Classified::Positional, nullptr, std::nullopt};
    for (const Option& o : options())
        if (arg == o.name || (o.kind == Kind::Help && arg == QStringLiteral("-h")))
            return {Classified::Optional, &o, std::nullopt};

    QString name = arg;
    std::optional<QString> value;
    // Splits at the first "=", so a value may contain further ones: "--out=a=b" gives "a=b".
    if (const qsizetype eq = arg.indexOf(u'='); eq >= 0) {
        name = arg.left(eq);
        value = arg.mid(eq + 1);
        for (const Option& o : options())
            if (name == o.name || (o.kind == Kind::Help && name == QStringLiteral("-h")))
                return {Classified::Optional, &o, value};
    }

    std::vector<const Option*> matches;
    if (arg.startsWith(QStringLiteral("--"))) {
        // Compares with the part before "=": "--re=x" finds only --report and keeps "x" as its
        // value, while "--s" finds both --style and --session-per-file. Full names have already
        // returned above, so an exact name can't be reported as ambiguous.
        for (const Option& o : options())
            if (o.name.startsWith(name))
                matches.push_back(&o);
    } else {
        // A single dash: "-h" followed by glued characters, or a prefix of a long option (none here).
        if (arg.startsWith(QStringLiteral("-h"))) {
            // "-hx" becomes help with the explicit value "x", which parse() then rejects.
            for (const Option& o : options())
                if (o.kind == Kind::Help)
                    return {Classified::Optional, &o, arg.mid(2)};
        }
    }
    if (matches.size() > 1) {
        QStringList names;
        for (const Option* o : matches)
            names << o->name;
        usage_error(prog, QStringLiteral("ambiguous option: %1 could match %2").arg(name, names.join(", ")));
    }
    if (matches.size() == 1)
        return {Classified::Optional, matches.front(), value};
    // Reached only when no option matched, so "--out=my dir" is still an option, whereas "-my
    // file.pdf" is taken as a file name.
    if (looks_like_negative_number(arg) || arg.contains(u' '))
        return {Classified::Positional, nullptr, std::nullopt};
    // An unknown option is not an error yet: parse() collects it and reports it together with the
    // other leftovers.
    return {Classified::Optional, nullptr, std::nullopt};
}

} // namespace

QString BatchArgs::usage_text(const QString& prog) {
    QStringList opt_parts{QStringLiteral("[-h]")};
    for (const Option& o : options()) {
        if (o.kind == Kind::Help)
            continue;
        const QString part = o.kind == Kind::Value ? o.name + u' ' + metavar_of(o) : o.name;
        // Brackets mark what may be omitted. --out goes without them because parse() requires it,
        // so the two places must change together.
        opt_parts << (o.name == QStringLiteral("--out") ? part : u'[' + part + u']');
    }
    const QStringList pos_parts{QStringLiteral("[files ...]")};
    const QString prefix = QStringLiteral("usage: ");

    const QString one_line = prog + u' ' + opt_parts.join(u' ') + u' ' + pos_parts.join(u' ');
    if (prefix.size() + one_line.size() <= kTextWidth)
        return prefix + one_line + u'\n';

    // Wrapped the way the usual command-line parser wraps: options, then the positionals on their own line.
    auto get_lines = [](const QStringList& parts, const QString& indent, const QString* first_prefix) {
        QStringList lines, line;
        // Holds the width used so far without the space before the next part, hence the -1. The
        // first line is measured with "usage: " in front, later ones with the indent.
        qsizetype line_len = first_prefix ? first_prefix->size() - 1 : indent.size() - 1;
        for (const QString& part : parts) {
            // For the program name "velarion" the first line reaches 66 columns after --format;
            // the 33 characters of the --style part would make 100, so it opens the next line. A
            // part too long for any line still gets one, since an empty line is never broken.
            if (line_len + 1 + part.size() > kTextWidth && !line.isEmpty()) {
                lines << indent + line.join(u' ');
                line.clear();
                line_len = indent.size() - 1;
            }
            line << part;
            line_len += part.size() + 1;
        }
        if (!line.isEmpty())
            lines << indent + line.join(u' ');
        // The first line was built with the indent like the others, but "usage: " will stand there
        // instead, so the indent is cut off again.
        if (first_prefix && !lines.isEmpty())
            lines[0] = lines[0].mid(indent.size());
        return lines;
    };
    QStringList lines;
    // Up to 51 characters of program name (7 + 51 = 58, below 58.5) leave room to align the
    // options behind it. A longer name gets a line of its own and the options are indented by the
    // width of "usage: " only.
    if (prefix.size() + prog.size() <= 0.75 * kTextWidth) {
        const QString indent(prefix.size() + prog.size() + 1, u' ');
        lines = get_lines(QStringList{prog} + opt_parts, indent, &prefix);
        lines += get_lines(pos_parts, indent, nullptr);
    } else {
        const QString indent(prefix.size(), u' ');
        lines = QStringList{prog};
        lines += get_lines(opt_parts, indent, nullptr);
        lines += get_lines(pos_parts, indent, nullptr);
    }
    return prefix + lines.join(u'\n') + u'\n';
}

QString BatchArgs::help_text(const QString& prog) {
    auto row = [](const QString& invocation, const QString& help) {
        // Leaves 20 characters between the two-space margins. "--session-per-file" (18) shares its
        // line with the help text, while "--format {auto,pdf,txt}" (23) pushes it to the next
        // line.
        const int width = kHelpPosition - 2 - 2;
        if (invocation.size() <= width)
            return QStringLiteral("  ") + invocation.leftJustified(width) + QStringLiteral("  ") + help +
                   u'\n';
        return QStringLiteral("  ") + invocation + u'\n' + QString(kHelpPosition, u' ') + help + u'\n';
    };
    QString text = usage_text(prog) + u'\n' + kDescription + QStringLiteral("\n\npositional arguments:\n");
    text += row(QStringLiteral("files"), QStringLiteral("List of file paths to anonymize"));
    text += QStringLiteral("\noptions:\n");
    for (const Option& o : options())
        text += row(invocation_of(o), o.help);
    return text;
}

BatchArgs BatchArgs::parse(const QStringList& argv) {
    const QString prog = argv.isEmpty() ? QStringLiteral("velarion") : argv.first();
    const QStringList args = argv.mid(1);

    BatchArgs result;
    result.format = QStringLiteral("auto");
    try {
        // Every argument is classified before any is acted on, so an ambiguous option fails even
        // when a help request stands before it.
        std::vector<Classified> kinds;
        bool after_double_dash = false;
        for (const QString& arg : args) {
            if (after_double_dash) {
                kinds.push_back({Classified::Positional, nullptr, std::nullopt});
            } else if (arg == QStringLiteral("--")) {
                kinds.push_back({Classified::DoubleDash, nullptr, std::nullopt});
                after_double_dash = true;
            } else {
                kinds.push_back(classify(prog, arg));
            }
        }

        QStringList extras;
        bool files_taken = false, out_seen = false;
        const qsizetype n = args.size();
        for (qsizetype i = 0; i < n;) {
            const Classified& c = kinds[static_cast<size_t>(i)];
            if (c.type == Classified::Optional) {
                if (!c.option) {
                    extras << args[i];
                    ++i;
                    continue;
                }
                const Option& o = *c.option;
                const QString shown = o.kind == Kind::Help ? QStringLiteral("-h/--help") : o.name;
                if (o.kind != Kind::Value) {
                    // An empty value after help, as in "--help=", is tolerated; "--batch=" is an
                    // error although its value is empty too.
                    if (c.explicit_value && !(o.kind == Kind::Help && c.explicit_value->isEmpty()))
                        usage_error(prog, QStringLiteral("argument %1: ignored explicit argument '%2'")
                                              .arg(shown, *c.explicit_value));
                    ++i;
                    if (o.kind == Kind::Help) {
                        // Help ends parsing on the spot, so "-h" works without --out and
                        // regardless of leftovers collected earlier.
                        write_to(stdout, help_text(prog));
                        throw ParserExit{0};
                    }
                    if (o.name == QStringLiteral("--batch"))
                        result.batch = true;
                    else if (o.name == QStringLiteral("--session-per-file"))
                        result.session_per_file = true;
                    else
                        result.verbose = true;
                    continue;
                }
                QString value;
                if (c.explicit_value) {
                    value = *c.explicit_value;
                    ++i;
                } else {
                    qsizetype j = i + 1;
                    // One "--" may stand between an option and its value. After it everything is
                    // positional, so "--out -- --batch" makes "--batch" the output folder.
                    if (j < n && kinds[static_cast<size_t>(j)].type == Classified::DoubleDash)
                        ++j;
                    if (j >= n || kinds[static_cast<size_t>(j)].type != Classified::Positional)
                        usage_error(prog, QStringLiteral("argument %1: expected one argument").arg(o.name));
                    value = args[j];
                    i = j + 1;
                }
                if (!o.choices.isEmpty() && !o.choices.contains(value)) {
                    QStringList quoted;
                    for (const QString& ch : o.choices)
                        quoted << u'\'' + ch + u'\'';
                    // Both user text and names go through one multi-argument arg() call, so a "%1"
                    // typed by the user is not substituted again.
                    usage_error(prog, QStringLiteral("argument %1: invalid choice: '%2' (choose from %3)")
                                          .arg(o.name, value, quoted.join(", ")));
                }
                if (o.name == QStringLiteral("--out")) {
                    result.out = value;
                    // A separate flag is needed because "--out=" is accepted and leaves the folder
                    // empty, which must not look like a missing option.
                    out_seen = true;
                } else if (o.name == QStringLiteral("--format")) {
                    result.format = value;
                } else if (o.name == QStringLiteral("--style")) {
                    result.style = value;
                } else {
                    result.report = value;
                }
                continue;
            }
            // A run of positionals (with "--" markers inside it) fills the file list once; a later run is
            // not recognised.
            qsizetype j = i;
            QStringList run;
            bool dropped_marker = false;
            while (j < n && kinds[static_cast<size_t>(j)].type != Classified::Optional) {
                // Only the first "--" is a marker; a second one was classified as positional and
                // stays in the list as a file name.
                if (kinds[static_cast<size_t>(j)].type == Classified::DoubleDash && !dropped_marker)
                    dropped_marker = true;
                else
                    run << args[j];
                ++j;
            }
            if (files_taken)
                extras += run;
            else
                result.files = run;
            // A run holding nothing but the marker doesn't use up the file list. In "a.pdf --batch
            // b.pdf" the first run does, so b.pdf is reported as unrecognized.
            files_taken = files_taken || !run.isEmpty();
            i = j;
        }
        // Tested before the leftovers, so a line with both mistakes reports only the missing
        // --out.
        if (!out_seen)
            usage_error(prog, QStringLiteral("the following arguments are required: --out"));
        if (!extras.isEmpty())
            usage_error(prog, QStringLiteral("unrecognized arguments: ") + extras.join(u' '));
    } catch (const ParserExit& stop) {
        throw std::invalid_argument("Argument parsing failed: " + std::to_string(stop.status));
    }
    // Outside the try block, so this error reaches the caller without any usage text being
    // written. Files without --batch are accepted.
    if (result.batch && result.files.isEmpty())
        throw std::invalid_argument("--batch flag specified but no files given");
    return result;
}

} // namespace velarion
