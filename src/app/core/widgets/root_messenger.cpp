#include "core/widgets/root_messenger.h"

MirtRootMessengerKey& mirtRootMessengerKey() {
    static MirtRootMessengerKey key;
    return key;
}
