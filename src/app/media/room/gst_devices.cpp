/*
 * Lists cameras and audio outputs, creates elements for them by id, exchanges the video source of
 * a pipeline while it stays in place, and grabs one screen picture as JPEG. Listing and creating
 * share one walk over the device providers and one way of deriving an id, so an id from a list
 * finds its device again later. A camera swap looks up the device, wraps it in a converting bin
 * and links that to a named caps element; when this fails or no camera is wanted, the black source
 * is linked instead.
 */
#include "media/room/gst_devices.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QtCore/QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGstDevices, "velkin.media.devices")

namespace {

// The first property present in the key order below becomes the id, else the display name.
// Changing the order changes the ids, so ones kept from an earlier listing may no longer match.
QString gstDeviceId(GstDevice* device) {
    QString id;
    if (GstStructure* props = gst_device_get_properties(device)) {
        for (const char* key :
             {"device.path", "api.v4l2.path", "node.name", "device.name", "alsa.name"}) {
            if (const gchar* value = gst_structure_get_string(props, key)) {
                // The string belongs to props, so it is copied before the structure is freed.
                id = QString::fromUtf8(value);
                break;
            }
        }
        gst_structure_free(props);
    }
    if (id.isEmpty()) {
        gchar* name = gst_device_get_display_name(device);
        id = QString::fromUtf8(name);
        g_free(name);
    }
    return id;
}

// Asks each device provider that serves `classes` and starts; one that cannot start (a sound
// server that is not running) is skipped rather than probed, since probing such a provider
// leaves its failed connection behind on every call.
template <typename Fn>
void gstForEachDevice(const char* classes, Fn fn) {
    // Providers ranked below marginal are left out.
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
    bool stop = false;
    for (GList* f = factories; f && !stop; f = f->next) {
        auto* factory = GST_DEVICE_PROVIDER_FACTORY(f->data);
        if (!gst_device_provider_factory_has_classes(factory, classes)) continue;
        GstDeviceProvider* provider = gst_device_provider_factory_get(factory);
        if (!provider) continue;
        // A successful start is paired with the stop below; the provider's own reference is
        // dropped in either case.
        if (gst_device_provider_start(provider)) {
            GList* devices = gst_device_provider_get_devices(provider);
            for (GList* l = devices; l && !stop; l = l->next) {
                auto* device = GST_DEVICE(l->data);
                // A provider may serve several classes, so each device is checked as well. When fn
                // returns true, both loops end, but the cleanup after them still runs. The list's
                // references are released here, so fn must take its own to keep a device.
                if (gst_device_has_classes(device, classes)) stop = fn(device);
            }
            g_list_free_full(devices, gst_object_unref);
            gst_device_provider_stop(provider);
        }
        gst_object_unref(provider);
    }
    gst_plugin_feature_list_free(factories);
}

QList<GstDeviceEntry> gstListDevices(const char* classes) {
    QList<GstDeviceEntry> out;
    gstForEachDevice(classes, [&out](GstDevice* device) {
        gchar* name = gst_device_get_display_name(device);
        out.append(GstDeviceEntry{gstDeviceId(device), QString::fromUtf8(name)});
        g_free(name);
        return false;
    });
    return out;
}

// Returns null when no device has this id or its element cannot be made. The search ends at the
// first match even if creating the element fails.
GstElement* gstCreateDeviceElement(const char* classes, const QString& id) {
    GstElement* element = nullptr;
    gstForEachDevice(classes, [&](GstDevice* device) {
        if (gstDeviceId(device) != id) return false;
        element = gst_device_create_element(device, nullptr);
        return true;
    });
    return element;
}

}  // namespace

QList<GstDeviceEntry> gstListCameras() {
    return gstListDevices("Video/Source");
}

QList<GstDeviceEntry> gstListAudioOutputs() {
    return gstListDevices("Audio/Sink");
}

GstElement* gstCreateOutputElement(const QString& id) {
    return gstCreateDeviceElement("Audio/Sink", id);
}

void gstSwapCameraSource(GstElement* blackSource, const QString& deviceId) {
    GstElement* device = nullptr;
    // An empty id asks for black on purpose, so it gives no warning; an unknown id gives one and
    // also ends in black.
    if (!deviceId.isEmpty()) {
        device = gstCreateDeviceElement("Video/Source", deviceId);
        if (!device) qCWarning(lcGstDevices) << "camera not available; sending black";
    }
    // The swap has taken over device by now, so the pointer is only tested, not used.
    if (!gstSwapVideoSource(blackSource, "camcaps", device) && device)
        qCWarning(lcGstDevices) << "camera would not start; sending black";
}

namespace {

// Puts source in a bin that converts, scales and paces it; null when the bin cannot be made.
GstElement* gstAdaptedSource(GstElement* source) {
    GError* error = nullptr;
    // TRUE gives the bin ghost pads for the unlinked ends: a sink before videoconvert and a src
    // after videorate.
    GstElement* bin =
        gst_parse_bin_from_description("videoconvert ! videoscale ! videorate", TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) {
        gst_object_unref(source);
        return nullptr;
    }
    gst_bin_add(GST_BIN(bin), source);
    // The sink ghost pad is replaced by the source feeding the converter directly.
    if (GstPad* ghostSink = gst_element_get_static_pad(bin, "sink")) {
        // The target, videoconvert's own sink pad, is fetched while the ghost pad still exists.
        // The ghost pad must go before the link below, since a pad can have only one peer.
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghostSink));
        gst_element_remove_pad(bin, ghostSink);
        gst_object_unref(ghostSink);
        GstPad* sourceSrc = gst_element_get_static_pad(source, "src");
        if (sourceSrc && target) gst_pad_link(sourceSrc, target);
        if (sourceSrc) gst_object_unref(sourceSrc);
        if (target) gst_object_unref(target);
    }
    return bin;
}

void gstUnlinkCurrentSource(GstBin* parent, GstPad* capsSink, GstElement* blackSource) {
    GstPad* current = gst_pad_get_peer(capsSink);
    if (!current) return;
    GstElement* owner = gst_pad_get_parent_element(current);
    // Stopped before unlinking, so that its streaming thread no longer pushes into a pad without a
    // peer.
    gst_element_set_state(owner, GST_STATE_NULL);
    gst_pad_unlink(current, capsSink);
    // The black source stays in the parent, stopped and unlinked, ready to be linked again; a
    // camera bin is removed for good.
    if (owner != blackSource) gst_bin_remove(parent, owner);
    gst_object_unref(owner);
    gst_object_unref(current);
}

// False can also mean that the link was made but the element did not start, so the caller has to
// undo the link itself.
bool gstFeedCaps(GstElement* next, GstPad* capsSink) {
    GstPad* src = gst_element_get_static_pad(next, "src");
    const bool linked = src && gst_pad_link(src, capsSink) == GST_PAD_LINK_OK;
    if (src) gst_object_unref(src);
    return linked && gst_element_sync_state_with_parent(next);
}

}  // namespace

// Takes over source on every path, including the early return. Returns true when source now feeds
// the caps element, or when source was null and black was asked for; false means the requested
// source is not in use.
bool gstSwapVideoSource(GstElement* blackSource, const char* capsName, GstElement* source) {
    auto* parent = GST_BIN(gst_object_get_parent(GST_OBJECT(blackSource)));
    GstElement* caps = parent ? gst_bin_get_by_name(parent, capsName) : nullptr;
    GstPad* capsSink = caps ? gst_element_get_static_pad(caps, "sink") : nullptr;
    if (!capsSink) {
        if (source) gst_object_unref(source);
        if (caps) gst_object_unref(caps);
        if (parent) gst_object_unref(parent);
        return false;
    }
    // The caps sink pad takes a single peer, so the old source has to leave before the new one is
    // linked.
    gstUnlinkCurrentSource(parent, capsSink, blackSource);
    bool ok = true;
    GstElement* bin = source ? gstAdaptedSource(source) : nullptr;
    if (source && !bin) ok = false;
    if (bin) {
        gst_bin_add(parent, bin);
        // The extra reference keeps bin valid through gst_bin_remove() on the failure path; both
        // branches drop it.
        gst_object_ref(bin);
        if (!gstFeedCaps(bin, capsSink)) {
            ok = false;
            gst_element_set_state(bin, GST_STATE_NULL);
            // Frees the caps pad for the black source in case the link succeeded and only the
            // start failed.
            if (GstPad* src = gst_element_get_static_pad(bin, "src")) {
                gst_pad_unlink(src, capsSink);
                gst_object_unref(src);
            }
            gst_bin_remove(parent, bin);
            gst_object_unref(bin);
            bin = nullptr;
        } else {
            gst_object_unref(bin);
        }
    }
    // Reached with no bin when source was null, could not be wrapped or did not start.
    if (!bin) gstFeedCaps(blackSource, capsSink);
    gst_object_unref(capsSink);
    gst_object_unref(caps);
    gst_object_unref(parent);
    return ok;
}

// Blocks the caller until the picture arrives or the wait runs out; a failure gives an empty
// array.
QByteArray gstScreenThumbnail(const QString& display, int width, int height) {
    // The display name goes in as a property, never through the launch text.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        QStringLiteral("ximagesrc name=grab num-buffers=1 use-damage=false ! videoconvert ! "
                       "videoscale add-borders=true ! video/x-raw,format=I420,width=%1,height=%2 ! "
                       "jpegenc quality=80 ! appsink name=out sync=false")
            .arg(width)
            .arg(height)
            .toUtf8()
            .constData(),
        &error);
    // The parser can report an error and still return a partly built pipeline, so both are
    // released.
    if (error) {
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return {};
    }
    GstElement* grab = gst_bin_get_by_name(GST_BIN(pipeline), "grab");
    // Set before the pipeline starts, because ximagesrc opens its display on leaving the NULL
    // state.
    g_object_set(grab, "display-name", display.toUtf8().constData(), nullptr);
    gst_object_unref(grab);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    QByteArray bytes;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        // Waits at most 3 seconds; a timeout or a stream that ended without a picture gives null,
        // and bytes stays empty.
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 3 * GST_SECOND)) {
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // QByteArray copies the data here, as the mapping ends with the unmap below.
                bytes = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }
    // Also needed after a failed start, since some elements may have left NULL and must return to
    // it before the last unref.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return bytes;
}
