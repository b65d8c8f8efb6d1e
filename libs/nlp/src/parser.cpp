/*
 * Builds a document's dependency tree with a greedy arc-eager transition system and then derives
 * the sentence starts from the finished tree. parse() asks an ArcEagerState for its context
 * tokens, fetches their precomputed rows window by window, scores the moves and applies the best
 * valid one, until the stack and buffer are empty or no move is valid. apply() reads the stack and
 * buffer unchecked, so valid() has to accept a move first. The list made by from_bytes() ties
 * score c to move c and must keep its order. Roots leave parse() as their own heads, the form
 * sentence_starts_from_heads() reads.
 */
#include "parser.h"

#include "nlp/pipeline.h"
#include "window_rows.h"

#include <algorithm>

namespace nlp {

namespace {

[[noreturn]] void fail(const QString& component, const QString& what) {
    throw LoadError(QStringLiteral("component '%1': %2").arg(component, what).toStdString());
}

// The parse state of the arc-eager system over one document.
class ArcEagerState {
public:
    explicit ArcEagerState(int n)
        : n_(n), heads_(n, -1), labels_(n, 0), unshiftable_(n, 0), sent_start_(n, 0), left_edge_(n), left_(n),
          right_(n) {
        for (int i = 0; i < n; ++i)
            left_edge_[i] = i;
        if (n > 0)
            sent_start_[0] = 1; // a document's first token starts its first sentence
    }

    // Counts from the top of the stack, so S(0) is the newest entry; a position beyond the depth
    // gives -1, which later reads the padding row.
    int S(int i) const {
        if (i < 0 || i >= static_cast<int>(stack_.size()))
            return -1;
        return stack_[stack_.size() - 1 - i];
    }
    // Tokens handed back by unshift() come before the unread ones, newest first. With rebuffer_ =
    // {4} and b_i_ = 7, B(0) is 4, B(1) is 7 and B(2) is 8.
    int B(int i) const {
        if (i < 0)
            return -1;
        if (i < static_cast<int>(rebuffer_.size()))
            return rebuffer_[rebuffer_.size() - 1 - i];
        const int b = b_i_ + (i - static_cast<int>(rebuffer_.size()));
        return b >= n_ ? -1 : b;
    }
    int stack_depth() const { return static_cast<int>(stack_.size()); }
    int buffer_length() const { return (n_ - b_i_) + static_cast<int>(rebuffer_.size()); }
    bool is_final() const { return stack_.empty() && buffer_length() == 0; }
    bool has_head(int i) const { return i >= 0 && i < n_ && heads_[i] >= 0; }
    bool is_sent_start(int i) const { return i >= 0 && i < n_ && sent_start_[i] == 1; }
    bool is_unshiftable(int i) const { return i >= 0 && i < n_ && unshiftable_[i]; }

    // The idx-th newest child among `arcs` of `head` (1 = the newest), -1 when there is none.
    int nth_child(const std::vector<std::vector<int>>& arcs, int head, int idx) const {
        if (idx < 1 || head < 0 || head >= n_)
            return -1;
        // Removed arcs stay in the list as -1 and are not counted: with children {2, -1, 5}, idx 1
        // gives 5 and idx 2 gives 2.
        int seen = 0;
        const std::vector<int>& kids = arcs[head];
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            if (*it != -1 && ++seen == idx)
                return *it;
        }
        return -1;
    }
    int L(int head, int idx) const { return nth_child(left_, head, idx); }
    int R(int head, int idx) const { return nth_child(right_, head, idx); }

    void context(int* ids) const {
        ids[0] = B(0);
        ids[1] = B(1);
        ids[2] = S(0);
        ids[3] = S(1);
        ids[4] = S(2);
        ids[5] = L(B(0), 1);
        ids[6] = L(S(0), 1);
        ids[7] = R(S(0), 1);
    }
    void context13(int* ids) const {
        ids[0] = B(0);
        ids[1] = B(1);
        ids[2] = S(0);
        ids[3] = S(1);
        ids[4] = S(2);
        ids[5] = L(S(0), 1);
        ids[6] = R(S(0), 1); // the reference writes slot 6 twice; the second value stays
        ids[7] = L(B(0), 1);
        ids[8] = R(S(0), 2);
        ids[9] = L(S(1), 1);
        ids[10] = L(S(1), 2);
        ids[11] = R(S(1), 1);
        ids[12] = R(S(1), 2);
    }

    bool valid(ArcMove m) const {
        switch (m) {
        case ArcMove::Shift:
            // An empty stack takes Shift without a look at the buffer. That relies on the parse
            // loop stopping once both are empty, so push() still finds a token.
            if (stack_depth() == 0)
                return true;
            // On a filled stack the last buffer token cannot be shifted; it has to be attached by
            // an arc, or wait until Reduce or Left has emptied the stack.
            if (buffer_length() < 2)
                return false;
            return !is_sent_start(B(0)) && !is_unshiftable(B(0));
        case ArcMove::Reduce:
            // A token cannot be refused a sentence start before the parser runs, so the reference's check
            // of that never applies here.
            return stack_depth() != 0;
        case ArcMove::Left:
        case ArcMove::Right:
            // While a sentence start is at the front of the buffer and the stack is filled, Shift,
            // Left and Right are all refused. Reduce must therefore empty the stack first, which
            // keeps arcs from crossing the boundary.
            return stack_depth() != 0 && buffer_length() != 0 && !is_sent_start(B(0));
        case ArcMove::Break:
            // The two front tokens must be neighbours in the text. After an unshift the front can
            // be token 4 followed by token 7, and a boundary there would ignore tokens 5 and 6.
            return buffer_length() >= 2 && B(1) == B(0) + 1 && !is_sent_start(B(1));
        }
        return false;
    }

    void apply(ArcMove m, int label) {
        switch (m) {
        case ArcMove::Shift:
            push();
            break;
        case ArcMove::Reduce:
            // A token with a head is finished, and a lone token may leave as a root. A headless
            // token above others goes back to the buffer instead, so that it can still get a head.
            if (has_head(S(0)) || stack_depth() == 1)
                stack_.pop_back();
            else
                unshift();
            break;
        case ArcMove::Left: {
            const int b0 = B(0);
            // The arc is added before the pop because S(0) is the child. Having gained a child, b0
            // may be shifted again even if it was unshifted earlier.
            add_arc(b0, S(0), label);
            unshiftable_[b0] = 0;
            stack_.pop_back();
            break;
        }
        case ArcMove::Right:
            // The arc comes first: push() moves B(0) onto the stack, after which S(0) and B(0)
            // would name other tokens.
            add_arc(S(0), B(0), label);
            push();
            break;
        case ArcMove::Break:
            sent_start_[B(1)] = 1;
            break;
        }
    }

    void force_final() {
        stack_.clear();
        rebuffer_.clear();
        b_i_ = n_;
    }

    // No token before this one can be read by this state or any that follows it: the stack, the buffer
    // and their subtrees lie at or after it (left edges only ever widen here, so this is a lower bound).
    int lowest_reachable() const {
        // Starting from b_i_ covers the unread tokens, and it is the answer when the stack and
        // rebuffer_ are empty.
        int low = b_i_;
        for (int t : stack_)
            low = std::min(low, left_edge_[t]);
        for (int t : rebuffer_)
            low = std::min(low, left_edge_[t]);
        return low;
    }

    const std::vector<int>& heads() const { return heads_; }
    const std::vector<int>& labels() const { return labels_; }

private:
    void push() {
        int b0;
        if (!rebuffer_.empty()) {
            b0 = rebuffer_.back();
            rebuffer_.pop_back();
        } else {
            b0 = b_i_++;
        }
        stack_.push_back(b0);
    }
    void unshift() {
        const int s0 = stack_.back();
        // Without this mark a headless token could alternate between Shift and Reduce forever. The
        // mark only blocks Shift onto a filled stack; Right does not consult it.
        unshiftable_[s0] = 1;
        rebuffer_.push_back(s0);
        stack_.pop_back();
    }
    void add_arc(int head, int child, int label) {
        if (has_head(child)) {
            const int old = heads_[child];
            // A child has one head at a time, so the old arc is taken out before the new one goes
            // in. The side follows from the positions: head 6 keeps child 3 in left_[6]. An older
            // child is overwritten with -1 rather than erased.
            std::vector<int>& kids = old > child ? left_[old] : right_[old];
            if (!kids.empty() && kids.back() == child)
                kids.pop_back();
            else
                std::replace(kids.begin(), kids.end(), child, -1);
        }
        (head > child ? left_[head] : right_[head]).push_back(child);
        left_edge_[head] = std::min(left_edge_[head], left_edge_[child]);
        heads_[child] = head;
        labels_[child] = label;
    }

    int n_;
    int b_i_ = 0;
    std::vector<int> stack_, rebuffer_;
    std::vector<int> heads_, labels_;
    std::vector<char> unshiftable_;
    std::vector<signed char> sent_start_;
    std::vector<int> left_edge_;
    std::vector<std::vector<int>> left_, right_; // children per head, oldest first; -1 marks a removed arc
};

} // namespace

ArcEagerMoves ArcEagerMoves::from_bytes(const QByteArray& bytes, const QString& component) {
    ArcEagerMoves out;
    out.labels << QString();
    for (const auto& [action, label] : transition_actions(bytes, component)) {
        if (action < 0 || action > static_cast<int>(ArcMove::Break))
            fail(component, QStringLiteral("the moves file names an unknown action %1").arg(action));
        // Moves of different kinds share a label's id, and an empty label finds the entry 0 put in
        // above.
        qsizetype id = out.labels.indexOf(label);
        if (id < 0) {
            out.labels << label;
            id = out.labels.size() - 1;
        }
        const Entry e{static_cast<ArcMove>(action), static_cast<int>(id)};
        // A repeated pair is dropped, since a second entry would shift the index of the moves
        // after it against the scores.
        const bool known = std::any_of(out.moves.begin(), out.moves.end(), [&](const Entry& m) {
            return m.move == e.move && m.label == e.label;
        });
        if (!known)
            out.moves.push_back(e);
    }
    if (out.moves.empty())
        fail(component, QStringLiteral("the moves file holds no moves"));
    return out;
}

std::shared_ptr<const DependencyParser>
DependencyParser::load(const ParserSpec& spec, const ModelFile& file,
                       const std::map<const LayerSpec*, std::size_t>& nodes, int tok2vec_width,
                       ArcEagerMoves moves) {
    std::shared_ptr<DependencyParser> p(new DependencyParser());
    // The count is read here, before the list is moved away below.
    p->model_.load(spec, file, nodes, tok2vec_width, static_cast<int>(moves.moves.size()));
    p->moves_ = std::move(moves);
    p->tok2vec_width_ = tok2vec_width;
    return p;
}

Parse DependencyParser::parse(const std::vector<float>& tokvecs, int n, int threads) const {
    const int width = tok2vec_width_;
    // Hands out pointers straight into tokvecs, which outlives the call, so the scratch vector
    // stays unused. tokvecs must hold n rows of tok2vec_width_ floats.
    return parse(
        [&](int first, int, std::vector<float>&) {
            return tokvecs.data() + static_cast<std::size_t>(first) * width;
        },
        n, threads);
}

Parse DependencyParser::parse(const RowsFor& rows_for, int n, int threads, int window,
                              std::vector<float>* trace) const {
    Parse out;
    if (n == 0)
        return out;
    const int n_moves = static_cast<int>(moves_.moves.size());
    const int n_features = model_.features();
    const int wide = model_.row_width();
    std::vector<float> scores(n_moves);
    std::vector<int> ids(n_features, -1);
    std::vector<const float*> rows(n_features);
    TransitionModel::Scratch scratch;
    ArcEagerState st(n);

    // Precomputed rows by window, computed when first read and dropped when the state can no longer
    // reach them. With several threads the window after the one just made is made while the parser works
    // on this one.
    const int n_windows = (n + window - 1) / window;
    std::vector<WindowRows::Rows> windows(n_windows);
    WindowRows made(model_, rows_for, n, threads, window, threads > 1 && n_windows > 1);
    int lowest_kept = 0;
    const auto bounds = [&](int k) { return std::pair{k * window, std::min(n, (k + 1) * window)}; };
    auto row_of = [&](int id) -> const float* {
        if (id < 0)
            return nullptr;
        // With a window of 128, token 300 lies in window 2 at row 44.
        const int k = id / window;
        if (!windows[k]) {
            const auto [first, last] = bounds(k);
            windows[k] = made.take(first, last);
            if (k + 1 < n_windows && !windows[k + 1]) {
                const auto [next_first, next_last] = bounds(k + 1);
                made.make_ahead(next_first, next_last);
            }
        }
        return windows[k].get() + static_cast<std::size_t>(id - k * window) * wide;
    };
    int next_check = window;
    while (!st.is_final()) {
        // Rows are released only here, before this step's pointers are collected, so no pointer in
        // `rows` outlives its window. If B(0) has reached 128 but token 100 is still reachable,
        // window 0 stays until a later check.
        if (st.B(0) >= next_check) {
            const int keep_from = st.lowest_reachable() / window;
            // Let go, not given back: the parser may hold several windows at once, and a spare kept
            // beside them would add one more to its peak.
            for (; lowest_kept < keep_from; ++lowest_kept)
                windows[lowest_kept].reset();
            next_check += window;
        }
        // Any count other than 8 takes the second branch, which writes thirteen ids, so `ids` must
        // then have room for thirteen.
        if (n_features == 8)
            st.context(ids.data());
        else
            st.context13(ids.data());
        for (int f = 0; f < n_features; ++f)
            rows[f] = row_of(ids[f]);
        model_.score(rows.data(), scores.data(), scratch);
        bool valid[5];
        // Validity depends on the kind of move and not on its label, so five answers serve the
        // whole list.
        for (int m = 0; m < 5; ++m)
            valid[m] = st.valid(static_cast<ArcMove>(m));
        int best = -1;
        for (int c = 0; c < n_moves; ++c) {
            // The strict comparison lets the earlier move win a tie.
            if (valid[static_cast<int>(moves_.moves[c].move)] && (best == -1 || scores[c] > scores[best]))
                best = c;
        }
        // The arcs made so far are kept; tokens still without a head become roots below.
        if (best == -1) {
            st.force_final();
            break;
        }
        if (trace)
            trace->push_back(scores[best]);
        st.apply(moves_.moves[best].move, moves_.moves[best].label);
    }
    windows.clear();

    out.heads.resize(n);
    out.deps.resize(n);
    for (int i = 0; i < n; ++i) {
        const int h = st.heads()[i];
        // A headless token 3 gets head 3 and dep -1.
        out.heads[i] = h < 0 ? i : h;
        out.deps[i] = h < 0 || h == i ? -1 : st.labels()[i];
    }
    out.sent_starts = sentence_starts_from_heads(out.heads);
    return out;
}

// Every head must be an index from 0 to n - 1, since it is used as a subscript unchecked; a root
// is its own head.
std::vector<signed char> sentence_starts_from_heads(const std::vector<int>& heads) {
    const int n = static_cast<int>(heads.size());
    std::vector<int> l_edge(n), r_edge(n);
    for (int i = 0; i < n; ++i)
        l_edge[i] = r_edge[i] = i;
    // The edges are widened pass by pass until every head lies inside its sentence, at most a dozen times.
    auto widen = [&]() {
        // The upward pass carries edges along chains of heads to the right, the downward pass
        // along chains to the left; chains that zigzag may need further calls.
        for (int i = 0; i < n; ++i) {
            const int h = heads[i];
            l_edge[h] = std::min(l_edge[h], l_edge[i]);
            r_edge[h] = std::max(r_edge[h], r_edge[i]);
        }
        for (int i = n - 1; i >= 0; --i) {
            const int h = heads[i];
            r_edge[h] = std::max(r_edge[h], r_edge[i]);
            l_edge[h] = std::min(l_edge[h], l_edge[i]);
        }
        std::vector<char> starts(n, 0);
        for (int i = 0; i < n; ++i) {
            // For heads {1, 1, 1, 4, 4} the roots 1 and 4 have left edges 0 and 3, so sentences
            // start at tokens 0 and 3.
            if (heads[i] == i)
                starts[l_edge[i]] = 1;
        }
        int sent_start = 0;
        for (int i = 0; i < n; ++i) {
            if ((i > 0 && starts[i]) || i == n - 1) {
                for (int j = sent_start; j < i; ++j) {
                    if (heads[j] < sent_start || heads[j] >= i + 1)
                        return false;
                }
                sent_start = i;
            }
        }
        return true;
    };
    // If the last allowed pass still finds a head outside its sentence, the edges reached by then
    // are used as they are.
    for (int loop = 0; !widen(); ++loop) {
        if (loop >= 11)
            break;
    }
    // Tokens that start no sentence keep -1, and empty input gives an empty result.
    std::vector<signed char> out(n, -1);
    for (int i = 0; i < n; ++i) {
        if (heads[i] == i)
            out[l_edge[i]] = 1;
    }
    return out;
}

} // namespace nlp
