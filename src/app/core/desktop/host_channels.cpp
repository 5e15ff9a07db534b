/*
 * The default registry is a function-local static, so its pointer stays valid until exit.
 */
#include "core/desktop/host_channels.h"

#include "foundation/channel/method_channel.h"

using namespace Qt::StringLiterals;

const Provider<MethodChannelRegistry*> hostChannelsProvider(u"hostChannelsProvider"_s, [](Ref) {
    static MethodChannelRegistry unanswered;
    return &unanswered;
});
