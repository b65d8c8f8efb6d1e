#pragma once
// An ordered JSON value and the one writer whose bytes follow the layouts of Python's json.dumps:
// separators, indentation, ensure_ascii escapes and float repr. Read JSON with QJsonDocument.

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace velarion::json {

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<QString, Value>>; // keeps insertion order

class Value {
public:
    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(QString::fromUtf8(s)) {}
    Value(const QString& s) : v_(s) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, QString, std::shared_ptr<Array>,
                                 std::shared_ptr<Object>>;
    const Storage& storage() const { return v_; }

private:
    Storage v_;
};

struct DumpOptions {
    int indent = -1;          // < 0: one line; >= 0: that many blanks per level, records on new lines
    bool ensure_ascii = true; // escape every non-ASCII character as \uXXXX (surrogate pairs for astral)
    QString item_separator;   // empty: ", " on one line, "," when indented
    QString key_separator;    // empty: ": "
};

// json.dumps(value, indent=..., ensure_ascii=..., separators=...). Throws std::invalid_argument for NaN
// or infinity (allow_nan is not offered).
QString dumps(const Value& value, const DumpOptions& options = {});

// repr() of a float as Python writes it: shortest round-trip digits, "1.0", "1e+16", "1e-05".
QString float_repr(double d);

} // namespace velarion::json
