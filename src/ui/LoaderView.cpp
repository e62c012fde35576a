/*
 * Supplies button captions and the wrap-around arithmetic for stepping a progress bar.
 */
#include "LoaderView.h"

namespace brenvo::ui {

const char* ButtonCaption(Button button) {
    // Indexed by the enum's value, so the order must follow Button.
    constexpr const char* captions[] = {"Program",         "Load File",
                                        "Erase",           "Verify",
                                        "Run Application", "Erase-Program-Verify",
                                        "Firmware Version"};
    return captions[static_cast<int>(button)];
}

int StepWithWrap(int position, int step, int minimum, int maximum) {
    const int next = position + step;
    if (next <= maximum && next >= minimum) {
        return next;
    }
    const int span = maximum - minimum;
    if (span <= 0) {
        return minimum;
    }
    // For 0..100, a next of 105 gives 5; -10 leaves a negative remainder and becomes 90.
    const int over = (next - minimum) % span;
    return minimum + (over < 0 ? over + span : over);
}

}  // namespace brenvo::ui
