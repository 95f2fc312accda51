#pragma once

#include <QByteArray>
#include <QList>
#include <gst/gst.h>
#include <utility>

namespace lunavo::testing {

// Takes every audio output away while it lives: the sound server is out of reach and every
// other audio sink is left out of GStreamer's automatic choice, which then plays into nothing.
class NoSoundOutput {
public:
    NoSoundOutput() : m_pulseServer(qgetenv("PULSE_SERVER"))
    {
        for (const char *name : {"jackaudiosink", "oss4sink", "osssink", "alsasink", "openalsink"}) {
            if (GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name)) {
                m_ranks.append({feature, gst_plugin_feature_get_rank(feature)});
                gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
            }
        }
        qputenv("PULSE_SERVER", "unix:/nonexistent/lunavo/native");
    }
    ~NoSoundOutput() { restore(); }
    NoSoundOutput(const NoSoundOutput &) = delete;
    NoSoundOutput &operator=(const NoSoundOutput &) = delete;

    // The outputs come back.
    void restore()
    {
        if (m_restored)
            return;
        m_restored = true;
        if (m_pulseServer.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_pulseServer);
        for (const auto &[feature, rank] : std::as_const(m_ranks)) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }

private:
    QByteArray m_pulseServer;
    QList<std::pair<GstPluginFeature *, guint>> m_ranks;
    bool m_restored = false;
};

} // namespace lunavo::testing
