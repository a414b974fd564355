/*
 * Sorts a system by its major version alone: 6 and above, exactly 5, or anything lower, including
 * 0.
 */
#include "autoplay/AutoPlaySystemClass.h"

AutoPlaySystemClass AutoPlaySystemClassOf(const kfw::OsVersion& version) {
    if (version.major >= 6) {
        return AutoPlaySystemClass::Version6OrLater;
    }
    if (version.major == 5) {
        return AutoPlaySystemClass::Version5;
    }
    return AutoPlaySystemClass::Older;
}
