#pragma once
// Helpers shared by the mapping viewer's source files.

namespace velarion::ui::mapping_viewer_detail {

// Sets the flag for the lifetime of the guard and clears it on every exit path.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

} // namespace velarion::ui::mapping_viewer_detail
