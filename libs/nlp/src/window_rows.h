#pragma once
// The precomputed rows a transition-based decoder (the ner, the parser) reads, one window of tokens at a
// time. With several threads the rows of the window the decoder will read next are made on a pool thread
// while it decides the moves of the present one; the rows are the same either way.

#include "cpu/pool.h"
#include "ner.h"

#include <memory>
#include <optional>
#include <vector>

namespace nlp {

class WindowRows {
public:
    // One window's rows: (last − first) × model.row_width() floats.
    using Rows = std::unique_ptr<float[]>;

    // Windows of at most `window` tokens of a document of `n` tokens, the rows those of `model` on the
    // tok2vec rows `rows_for` gives, their arithmetic on up to `threads` threads; rows are made ahead only
    // when `ahead`. `model` and `rows_for` must outlive this object.
    WindowRows(const TransitionModel& model, const RowsFor& rows_for, int n, int threads, int window,
               bool ahead);
    // Waits for a window still being made.
    ~WindowRows();
    WindowRows(const WindowRows&) = delete;
    WindowRows& operator=(const WindowRows&) = delete;

    // The rows of tokens [first, last): those made ahead when they are that window's (waiting for them
    // if need be and rethrowing what making them threw), else made now on the calling thread.
    Rows take(int first, int last);
    // Starts making the rows of [first, last) on a pool thread, unless they are being made already; rows
    // being made for another window are waited for and dropped. Does nothing when not making rows ahead.
    void make_ahead(int first, int last);
    // The rows of a window no longer read: their memory serves the next window made.
    void give_back(Rows rows);

private:
    // The rows given back, else new ones.
    Rows buffer();
    void make(int first, int last, float* out, std::vector<float>& scratch) const;
    void drop_ahead();

    const TransitionModel& model_;
    const RowsFor& rows_for_;
    const int threads_;
    const int window_;
    const bool ahead_;
    Rows spare_;                       // rows given back, for the next window made
    std::vector<float> scratch_;       // the calling thread's tok2vec rows
    std::vector<float> ahead_scratch_; // the pool thread's
    int ahead_first_ = -1;
    int ahead_last_ = -1;
    Rows ahead_rows_; // filled by the pool thread until making_ has been waited for
    std::optional<cpu::BackgroundTask> making_;
};

} // namespace nlp
