#include "nlp/pipeline.h"

#include "pipeline_loader.h"

#include <new>

namespace nlp {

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

Doc Pipeline::process(const QString& text) const {
    const std::size_t estimate = static_cast<std::size_t>(text.size()) / 5; // about five characters a token
    return impl_->process(text, threads_for(estimate));
}

Doc Pipeline::tokenize(const QString& text) const {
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
