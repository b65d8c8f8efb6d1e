#pragma once
// A reader for dotenv files in the format of python-dotenv: "KEY=VALUE" lines with an optional "export ",
// comments, single- and double-quoted values (double quotes take backslash escapes and may span lines),
// unquoted values with an inline " #" comment, and ${VAR} / ${VAR:-default} references.

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace velarion::dotenv {

// One "KEY=VALUE" statement as written; a key without "=" has no value.
struct Binding {
    QString key;
    std::optional<QString> value;
    bool operator==(const Binding&) const = default;
};

// The statements of a dotenv text in file order. Statements that cannot be parsed are skipped up to the
// end of their line (their line numbers, from 1, are added to `bad_lines` when given).
QList<Binding> parse(const QString& text, QList<int>* bad_lines = nullptr);

// Looks a variable up: its value, or no value when it is not set.
using Lookup = std::function<std::optional<QString>(const QString& name)>;

// Expands ${VAR} and ${VAR:-default} in the values, in file order. A reference sees `outer` first (the
// process environment, which the file never overrides) and then the values of earlier statements; an unset
// name gives its default, or the empty text. Keys without value stay without value.
QList<Binding> resolve(const QList<Binding>& bindings, const Lookup& outer);

// The process environment as a Lookup.
std::optional<QString> process_env(const QString& name);

// Reads the file as UTF-8 and sets every variable it gives a value that the process environment does not
// already hold. A missing or unreadable file changes nothing. Returns true when the file gave at least one
// statement. Statements that cannot be parsed are reported as warnings on the logger "velarion.dotenv".
bool load_dotenv(const QString& path);

} // namespace velarion::dotenv
