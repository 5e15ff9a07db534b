// Writes a short Ogg/Theora clip from GStreamer's test source: the video fixture of the viewer's
// tests, made at build time so that no media file is kept in the tree.
//   make_theora_clip OUT.ogg
#include <gst/gst.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.ogg\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        std::fprintf(stderr, "gstreamer: %s\n", error ? error->message : "cannot start");
        return 1;
    }
    // Two seconds at 15 frames a second, small enough to stay a few tens of kilobytes.
    gchar* location = g_strescape(argv[1], nullptr);
    const std::string description =
        std::string("videotestsrc num-buffers=30 pattern=smpte ! video/x-raw,width=320,height=240,framerate=15/1 "
                    "! theoraenc ! oggmux ! filesink location=\"") +
        location + "\"";
    g_free(location);
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "gstreamer: %s\n", error ? error->message : "no pipeline");
        return 1;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    int status = 0;
    if (!message) {
        std::fprintf(stderr, "gstreamer: the clip did not finish\n");
        status = 1;
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        std::fprintf(stderr, "gstreamer: %s\n", failure ? failure->message : "error");
        if (failure) g_error_free(failure);
        status = 1;
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
