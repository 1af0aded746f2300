/*
 * Compares picture and mark separately, taking a default mark when nothing was shown.
 */
#include "picture/frame_change.hpp"

#include "picture/window_picture.hpp"

namespace kudocard {

FrameChange frame_change(const std::optional<Display>& shown, const Display& next) {
    const CursorMark was = shown ? shown->mark : CursorMark{};
    // Testing shown first keeps an empty optional from being dereferenced.
    return {!shown || !same_picture(*shown, next), !same_mark(was, next.mark)};
}

}  // namespace kudocard
