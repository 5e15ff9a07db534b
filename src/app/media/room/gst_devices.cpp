#include "media/room/gst_devices.h"

#include <gst/gst.h>

#include <QtCore/QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGstDevices, "velkin.media.devices")

namespace {

QString gstDeviceId(GstDevice* device) {
    QString id;
    if (GstStructure* props = gst_device_get_properties(device)) {
        for (const char* key :
             {"device.path", "api.v4l2.path", "node.name", "device.name", "alsa.name"}) {
            if (const gchar* value = gst_structure_get_string(props, key)) {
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
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
    bool stop = false;
    for (GList* f = factories; f && !stop; f = f->next) {
        auto* factory = GST_DEVICE_PROVIDER_FACTORY(f->data);
        if (!gst_device_provider_factory_has_classes(factory, classes)) continue;
        GstDeviceProvider* provider = gst_device_provider_factory_get(factory);
        if (!provider) continue;
        if (gst_device_provider_start(provider)) {
            GList* devices = gst_device_provider_get_devices(provider);
            for (GList* l = devices; l && !stop; l = l->next) {
                auto* device = GST_DEVICE(l->data);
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
    auto* parent = GST_BIN(gst_object_get_parent(GST_OBJECT(blackSource)));
    if (!parent) return;
    GstElement* caps = gst_bin_get_by_name(parent, "camcaps");
    GstPad* capsSink = caps ? gst_element_get_static_pad(caps, "sink") : nullptr;
    if (!capsSink) {
        if (caps) gst_object_unref(caps);
        gst_object_unref(parent);
        return;
    }
    if (GstPad* current = gst_pad_get_peer(capsSink)) {
        GstElement* owner = gst_pad_get_parent_element(current);
        gst_element_set_state(owner, GST_STATE_NULL);
        gst_pad_unlink(current, capsSink);
        if (owner != blackSource) gst_bin_remove(parent, owner);
        gst_object_unref(owner);
        gst_object_unref(current);
    }
    GstElement* next = blackSource;
    if (!deviceId.isEmpty()) {
        GstElement* device = gstCreateDeviceElement("Video/Source", deviceId);
        GError* error = nullptr;
        GstElement* bin = device ? gst_parse_bin_from_description(
                                       "videoconvert ! videoscale ! videorate", TRUE, &error)
                                 : nullptr;
        if (error) g_error_free(error);
        if (device && bin) {
            gst_bin_add(GST_BIN(bin), device);
            GstElement* first = gst_bin_get_by_name(GST_BIN(bin), "videoconvert0");
            GstPad* ghostSink = gst_element_get_static_pad(bin, "sink");
            // The sink ghost pad is replaced by the device feeding the converter directly.
            if (ghostSink) {
                GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghostSink));
                gst_element_remove_pad(bin, ghostSink);
                gst_object_unref(ghostSink);
                GstPad* deviceSrc = gst_element_get_static_pad(device, "src");
                if (deviceSrc && target) gst_pad_link(deviceSrc, target);
                if (deviceSrc) gst_object_unref(deviceSrc);
                if (target) gst_object_unref(target);
            }
            if (first) gst_object_unref(first);
            gst_bin_add(parent, bin);
            next = bin;
        } else {
            qCWarning(lcGstDevices) << "camera not available; sending black";
            if (device) gst_object_unref(device);
            if (bin) gst_object_unref(bin);
        }
    }
    GstPad* src = gst_element_get_static_pad(next, "src");
    if (src) {
        gst_pad_link(src, capsSink);
        gst_object_unref(src);
    }
    gst_element_sync_state_with_parent(next);
    gst_object_unref(capsSink);
    gst_object_unref(caps);
    gst_object_unref(parent);
}
