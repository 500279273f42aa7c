// A playback stream of the sound server through libpulse's threaded mainloop: the server asks for
// sound on the mainloop's thread, a stop flushes what it holds, and between pieces there is no
// stream at all, so an idle player costs the server nothing.
#include <chrono>
#include <cstdint>
#include <thread>

#include "kws/audio_device.h"
#include "kws/audio_output.h"
#include "kws/pulse/pulse_library.h"

namespace kws {

namespace {

constexpr pa_sample_spec stream_format{PA_SAMPLE_S16NE, DeviceFeed::device_rate, 2};
constexpr size_t frame_bytes = 4;

class PulseDevice final : public AudioDevice {
public:
    PulseDevice(const pulse::Library& pa, uint32_t buffer_ms) : pa_(pa), buffer_ms_(buffer_ms) {}

    ~PulseDevice() override {
        if (!loop_) return;
        close();
        if (context_) {
            pa_.mainloop_lock(loop_);
            pa_.context_disconnect(context_);
            pa_.context_unref(context_);
            pa_.mainloop_unlock(loop_);
        }
        pa_.mainloop_stop(loop_);
        pa_.mainloop_free(loop_);
    }

    // True once the server has taken the connection; `stuck_` when it went quiet on the way.
    bool connect() {
        loop_ = pa_.mainloop_new();
        if (!loop_) return false;
        pa_.mainloop_lock(loop_);
        // Named as the desktop names the player, and playing music: mixers show it so, and a
        // server that ducks or routes by role knows what it is.
        pa_proplist* props = pa_.proplist_new();
        if (props) {
            pa_.proplist_sets(props, PA_PROP_APPLICATION_NAME, "qnkw");
            pa_.proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "qnkw");
            pa_.proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        }
        context_ = pa_.context_new_with_proplist(pa_.mainloop_get_api(loop_), "qnkw", props);
        if (props) pa_.proplist_free(props);
        bool ready = false;
        if (context_) {
            // No server started for us: one that is not running is no device.
            if (pa_.context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                pa_.mainloop_start(loop_) >= 0) {
                stuck_ = !settle([this] {
                    const pa_context_state_t s = pa_.context_get_state(context_);
                    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                });
                ready = pa_.context_get_state(context_) == PA_CONTEXT_READY;
            }
        }
        pa_.mainloop_unlock(loop_);
        return ready;
    }

    bool open(const Client& client) override {
        pa_.mainloop_lock(loop_);
        client_ = client;
        streamed_ = false;
        stream_ = pa_.stream_new(context_, "Music", &stream_format, nullptr);
        bool ready = false;
        if (stream_) {
            pa_.stream_set_state_callback(stream_, &PulseDevice::stream_changed, this);
            pa_.stream_set_write_callback(stream_, &PulseDevice::write, this);
            pa_buffer_attr attr;
            attr.maxlength = UINT32_MAX;
            attr.tlength = static_cast<uint32_t>(uint64_t{buffer_ms_} * stream_format.rate / 1000 * frame_bytes);
            attr.prebuf = UINT32_MAX;
            attr.minreq = UINT32_MAX;
            attr.fragsize = UINT32_MAX;
            // The server sets its own latency from ours, and wakes for us only as often as that needs.
            if (pa_.stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0) {
                settle([this] {
                    const pa_stream_state_t s = pa_.stream_get_state(stream_);
                    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                });
                ready = pa_.stream_get_state(stream_) == PA_STREAM_READY;
            }
        }
        if (!ready) release_stream();
        pa_.mainloop_unlock(loop_);
        return ready;
    }

    void close() override {
        pa_.mainloop_lock(loop_);
        release_stream();
        pa_.mainloop_unlock(loop_);
    }

    bool stuck() const { return stuck_; }

    size_t held_frames() const override { return size_t{buffer_ms_} * stream_format.rate / 1000; }

    void drop_unheard(const std::function<bool()>& still_wanted) override {
        pa_.mainloop_lock(loop_);
        // The server asks for a whole buffer again at once.
        if (stream_ && still_wanted())
            if (pa_operation* op = pa_.stream_flush(stream_, nullptr, nullptr)) pa_.operation_unref(op);
        pa_.mainloop_unlock(loop_);
    }

private:
    // Under the mainloop's lock, which it lets go meanwhile: true once `done` says so, false when
    // it has not after two seconds (a server that takes the connection and answers nothing is
    // no device; the player goes on without it).
    template <class Done>
    bool settle(Done done) {
        for (int waited_ms = 0; waited_ms < 2000; ++waited_ms) {
            if (done()) return true;
            pa_.mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pa_.mainloop_lock(loop_);
        }
        return done();
    }

    // Under the mainloop's lock.
    void release_stream() {
        if (!stream_) return;
        pa_.stream_set_write_callback(stream_, nullptr, nullptr);
        pa_.stream_set_state_callback(stream_, nullptr, nullptr);
        if (pa_.stream_get_state(stream_) == PA_STREAM_READY) pa_.stream_disconnect(stream_);
        pa_.stream_unref(stream_);
        stream_ = nullptr;
    }

    static void stream_changed(pa_stream* s, void* self) {
        auto* me = static_cast<PulseDevice*>(self);
        // A stream that was playing and broke: the server is gone, or it dropped us.
        if (me->pa_.stream_get_state(s) == PA_STREAM_FAILED && me->client_.lost && me->stream_ == s && me->streamed_)
            me->client_.lost(me->client_.user);
    }

    static void write(pa_stream* s, size_t bytes, void* self) {
        auto* me = static_cast<PulseDevice*>(self);
        me->streamed_ = true;
        while (bytes >= frame_bytes) {
            void* data = nullptr;
            size_t len = bytes;
            if (me->pa_.stream_begin_write(s, &data, &len) < 0 || !data) return;
            len -= len % frame_bytes;
            if (len == 0) return;
            me->client_.fill(me->client_.user, static_cast<int16_t*>(data), len / frame_bytes);
            if (me->pa_.stream_write(s, data, len, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= len;
        }
    }

    const pulse::Library& pa_;
    const uint32_t buffer_ms_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;  // connected
    bool stuck_ = false;
    // Under the mainloop's lock.
    pa_stream* stream_ = nullptr;
    bool streamed_ = false;  // the stream has been asked for sound
    Client client_;
};

}  // namespace

std::unique_ptr<AudioDevice> connect_sound_server(uint32_t buffer_ms, bool& stuck) {
    stuck = false;
    const pulse::Library* lib = pulse::library();
    if (!lib) return nullptr;
    auto device = std::make_unique<PulseDevice>(*lib, buffer_ms);
    if (device->connect()) return device;
    stuck = device->stuck();
    return nullptr;
}

}  // namespace kws
