/*
 * Implements the public pipeline calls and the interned strings behind a token's fields. Loading
 * builds the implementation and turns standard exceptions into LoadError; process and tokenize
 * check the text's size before handing it on. A token holds ids into a shared string table, so
 * reading a field looks its id up and writing one interns the string first.
 */
#include "nlp/pipeline.h"

#include "cpu/pool.h"
#include "pipeline_impl.h"
#include "string_store.h"

#include <new>

namespace nlp {

void run_tasks(int count, int threads, const std::function<void(int)>& task) {
    cpu::run_tasks(count, threads, task);
}

// Entry 0 is the empty string, so intern can answer 0 for it without a lookup; the first other
// string gets id 1.
TokenStrings::TokenStrings() {
    strings_.emplace_back();
    keys_.push_back(string_key(QStringView()));
    ids_.insert(QString(), 0);
}

std::uint32_t TokenStrings::intern(const QString& s) {
    if (s.isEmpty())
        return 0;
    const auto it = ids_.constFind(s);
    if (it != ids_.constEnd())
        return *it;
    const auto id = static_cast<std::uint32_t>(strings_.size());
    strings_.push_back(s);
    keys_.push_back(string_key(s));
    ids_.insert(strings_.back(), id);
    return id;
}

const QString& Token::get(Field f) const {
    static const QString empty;
    return strings_ ? strings_->at(ids_[f]) : empty;
}

void Token::set(Field f, const QString& s) {
    // A token without a table gets one of its own on its first write; until then get returns the
    // empty string.
    if (!strings_)
        strings_ = std::make_shared<TokenStrings>();
    ids_[f] = strings_->intern(s);
}

// `remap` is indexed by the old id and gives the same string's id in `to`, so it must cover every
// id the token holds.
void Token::rebind(std::shared_ptr<TokenStrings> to, const std::vector<std::uint32_t>& remap) {
    for (std::uint32_t& id : ids_)
        id = remap[id];
    strings_ = std::move(to);
}

Pipeline::Pipeline(std::unique_ptr<PipelineImpl> impl) : impl_(std::move(impl)) {}
Pipeline::~Pipeline() = default;

std::shared_ptr<const Pipeline> Pipeline::load(const QString& path) {
    try {
        return std::shared_ptr<const Pipeline>(new Pipeline(PipelineImpl::load(path)));
    } catch (const LoadError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw LoadError("not enough memory to load the pipeline " + path.toStdString());
    } catch (const std::exception& e) {
        throw LoadError("the pipeline " + path.toStdString() + " cannot be loaded: " + e.what());
    }
}

Doc Pipeline::process(const QString& text, const RunOptions& options) const {
    check_text_size(text);
    // Serves only to choose the thread count: 1000 characters count as 200 tokens.
    const std::size_t estimate = static_cast<std::size_t>(text.size()) / 5; // about five characters a token
    return impl_->process(text, threads_for(estimate, options.threads));
}

Doc Pipeline::tokenize(const QString& text) const {
    check_text_size(text);
    return impl_->tokenize(text);
}

QString Pipeline::lang() const {
    return impl_->lang;
}
QString Pipeline::name() const {
    return impl_->name;
}
QString Pipeline::version() const {
    return impl_->version;
}
bool Pipeline::has_ner() const {
    return impl_->ner != nullptr;
}
QStringList Pipeline::ner_labels() const {
    return impl_->ner ? impl_->ner->moves().entity_labels() : QStringList();
}

} // namespace nlp
