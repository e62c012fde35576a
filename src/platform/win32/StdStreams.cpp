#include "StdStreams.h"

namespace brenvo::platform {

void OpenClosedStdStreams() {
    // Not done on Windows yet (see the header): the C runtime's handling of a closed descriptor
    // 0 to 2 must first be seen on a real system before it is relied upon.
}

}  // namespace brenvo::platform
