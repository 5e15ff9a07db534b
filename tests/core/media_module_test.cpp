#include "core/media/mirt_media_module.h"

#include <gtest/gtest.h>

namespace {

// The loader must find the module where the build put it: a wrong path turns every sound and the
// QR camera off with no more than a log line.
TEST(MediaModule, LoadsTheModuleTheBuildMade) {
    const MirtMediaModule* module = mirtMediaModule();
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->createPlayback, nullptr);
}

}  // namespace
