#include "window_rows.h"

#include <algorithm>

namespace nlp {

WindowRows::WindowRows(const TransitionModel& model, const RowsFor& rows_for, int n, int threads, int window,
                       bool ahead)
    : model_(model), rows_for_(rows_for), threads_(threads), window_(std::max(1, std::min(window, n))),
      ahead_(ahead) {}

WindowRows::~WindowRows() = default; // the task's destructor waits for it

WindowRows::Rows WindowRows::buffer() {
    if (spare_)
        return std::move(spare_);
    // Every row is written by its block's task; leaving the buffer uninitialised spares a serial pass over
    // the largest array of the run. It is sized for any window, so that it can serve the next one.
    return Rows(new float[static_cast<std::size_t>(window_) * model_.row_width()]);
}

void WindowRows::make(int first, int last, float* out, std::vector<float>& scratch) const {
    model_.precompute(rows_for_(first, last, scratch), last - first, threads_, out);
}

WindowRows::Rows WindowRows::take(int first, int last) {
    if (making_ && ahead_first_ == first && ahead_last_ == last) {
        ahead_first_ = ahead_last_ = -1;
        // A failure making them is rethrown here, where the rows are wanted.
        try {
            making_->wait();
        } catch (...) {
            making_.reset();
            ahead_rows_.reset();
            throw;
        }
        making_.reset();
        return std::move(ahead_rows_);
    }
    Rows rows = buffer();
    make(first, last, rows.get(), scratch_);
    return rows;
}

void WindowRows::make_ahead(int first, int last) {
    if (!ahead_ || first >= last || (making_ && ahead_first_ == first && ahead_last_ == last))
        return;
    drop_ahead();
    ahead_first_ = first;
    ahead_last_ = last;
    // Allocated here, on the calling thread, whose memory the decoder's other windows come from too.
    ahead_rows_ = buffer();
    float* out = ahead_rows_.get();
    making_.emplace([this, first, last, out] { make(first, last, out, ahead_scratch_); });
}

void WindowRows::drop_ahead() {
    if (!making_)
        return;
    making_.reset(); // waits for the task; what it threw is of no use now
    ahead_first_ = ahead_last_ = -1;
    give_back(std::move(ahead_rows_));
}

void WindowRows::give_back(Rows rows) {
    if (rows && !spare_)
        spare_ = std::move(rows);
}

} // namespace nlp
