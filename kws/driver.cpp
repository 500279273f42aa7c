// The driver's interrupt 65h functions and its installation in the machine.
#include <optional>
#include <string>
#include <vector>

#include "kws/audio_output.h"
#include "kws/format/fm_piece.h"
#include "kws/kws.h"
#include "kws/playback.h"
#include "kws/render_file.h"
#include "kws/session.h"

namespace kws {

namespace {

constexpr uint16_t resident_paragraphs = 0x40;
constexpr uint16_t entry_offset = 0x0010;
constexpr uint8_t vector_number = 0x65;
constexpr uint32_t fade_unit_ms = 500;  // DX of function 11h counts half seconds

}  // namespace

struct Driver::Impl {
    ResidentHost& host;
    Options options;
    uint16_t segment = 0;
    uint16_t old_segment = 0, old_offset = 0;
    PlaySettings settings;
    LoadError load_error = LoadError::not_play_file;
    std::optional<AnyPiece> loaded;
    Playback playback;
    std::unique_ptr<AudioOutput> output;
    uint64_t manual_carry = 0;  // thousandths of a frame owed by advance_ms
    std::vector<int16_t> scratch = std::vector<int16_t>(2 * 1024);

    Impl(ResidentHost& h, const Options& o) : host(h), options(o), playback([&h] { h.notify(); }) {}

    Limits limits() const { return {options.play_buffer, options.pcm_buffer, options.max_channels}; }

    std::optional<std::string> read_name(uint16_t seg, uint16_t off) const {
        std::string name;
        for (int i = 0; i < 128; ++i) {
            const uint8_t c = host.peekb(seg, static_cast<uint16_t>(off + i));
            if (c == 0) return name;
            name.push_back(static_cast<char>(c));
        }
        return std::nullopt;
    }

    std::optional<std::vector<uint8_t>> read_file(uint16_t seg, uint16_t off) const {
        const auto name = read_name(seg, off);
        if (!name || name->empty()) return std::nullopt;
        const auto path = host.host_path(*name);
        if (!path) return std::nullopt;
        return read_host_file(*path, options.play_buffer + 1);
    }

    void load(const RegisterBlock& r) {
        loaded.reset();
        load_error = LoadError::not_play_file;
        const auto bytes = read_file(r.ds, r.dx);
        if (!bytes) return;
        LoadedPiece p = load_piece(*bytes, limits());
        load_error = p.fault.code;
        if (!p.fault) loaded = std::move(p.piece);
    }

    void start(RegisterBlock& r) {
        if (!loaded) {
            r.set_al(static_cast<uint8_t>(load_error));
            return;
        }
        playback.start(std::make_unique<Session>(*loaded, settings));
        r.set_al(0);
    }

    void channel_entry(const RegisterBlock& r) {
        uint8_t entry[16] = {};
        const size_t index = r.al();
        const Session* s = playback.current();
        const size_t used = s ? s->channel_count() : loaded ? entry_count(*loaded) : 0;
        if (index >= used || index > 126) {
            entry[0] = 0xFF;
        } else {
            // As it is heard: the playing side runs ahead by what the device holds. Before the
            // piece plays: silent channels of its kinds.
            const uint64_t lag = s && output ? output->unheard_frames() * s->rate() / DeviceFeed::device_rate : 0;
            const uint32_t info = s ? s->channel_info_behind(index, lag) : 0x000364FFu;
            entry[0] = static_cast<uint8_t>(index);
            entry[1] = static_cast<uint8_t>(info >> 24 & 0x7F);  // kind: 0 FM, 1 SSG, 2 rhythm, 3 ADPCM, 4 DAC, 5 PSG
            entry[2] = static_cast<uint8_t>(info);               // key, FFh none
            entry[3] = static_cast<uint8_t>(info >> 8);          // volume
            entry[4] = static_cast<uint8_t>(info >> 16);         // pan
            entry[5] = static_cast<uint8_t>(info >> 31);         // key held
        }
        for (uint16_t i = 0; i < 16; ++i) host.pokeb(r.ds, static_cast<uint16_t>(r.dx + i), entry[i]);
    }

    void render(RegisterBlock& r) {
        if (r.al() != 0x01 || r.cl() != 0x0F || r.ch() > 1) {
            r.set_al(0xFF);
            r.carry = true;
            return;
        }
        const auto source = read_file(r.ds, r.dx);
        const auto out_name = read_name(r.ds, r.si);
        std::optional<std::string> target;
        if (out_name && !out_name->empty()) target = host.host_path(*out_name);
        uint8_t result = 0;
        if (!source) {
            result = static_cast<uint8_t>(LoadError::not_play_file);
        } else if (!target) {
            result = static_cast<uint8_t>(RenderFileError::cannot_write);
        } else {
            RenderSettings rs;
            rs.play = settings;
            rs.fade_ms = 10 * fade_unit_ms;
            rs.limits = limits();
            result = render_to_file(*source, rs, r.ch() ? Format::wav : Format::phl, *target, host);
        }
        r.set_al(result);
        r.carry = result != 0 && result != static_cast<uint8_t>(RenderFileError::stopped);
    }

    void pull_manual(size_t frames) {
        while (frames > 0) {
            const size_t n = std::min(frames, scratch.size() / 2);
            playback.pull(scratch.data(), n);
            frames -= n;
        }
        playback.collect();
    }
};

Driver::Driver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Driver::~Driver() {
    impl_->output.reset();
    ResidentHost& h = impl_->host;
    // The vector goes back to what it held; the entry stays as an empty handler.
    h.register_service(impl_->segment, entry_offset, [](RegisterBlock&) {});
    h.set_vector(vector_number, impl_->old_segment, impl_->old_offset);
}

uint16_t Driver::segment() const { return impl_->segment; }
uint16_t Driver::entry() const { return entry_offset; }
bool Driver::silent() const { return impl_->output && impl_->output->silent(); }

void Driver::settle() const {
    if (impl_->output) impl_->output->settle();
}

void Driver::service(RegisterBlock& r) {
    Impl& d = *impl_;
    if (d.output) d.output->prepare();
    d.playback.collect();
    switch (r.ah()) {
    case 0x00: d.load(r); break;
    case 0x01: d.start(r); break;
    case 0x02: d.playback.stop(); break;
    case 0x03:
        d.playback.stop();
        d.loaded.reset();
        d.load_error = LoadError::not_play_file;
        break;
    case 0x04: d.channel_entry(r); break;
    case 0x06: d.render(r); break;
    case 0x08:
        if (r.al() <= 6) d.settings.rate_index = r.al();
        break;
    case 0x0E:
        r.set_al(static_cast<uint8_t>(d.settings.rate_index));
        r.set_ah(0x00);  // the 86 board
        r.set_dl(d.settings.bits16 ? 1 : 0);
        r.set_dh(d.settings.mono ? 1 : 0);
        break;
    case 0x0F:
        if (r.al() <= 1) d.settings.mono = r.al() == 1;
        break;
    case 0x11: d.playback.fade(std::max<uint32_t>(r.dx, 1) * fade_unit_ms); break;
    case 0x1A: r.set_al(d.playback.status()); break;
    case 0x1B:
        if (r.al() <= 1) d.settings.bits16 = r.al() == 1;
        break;
    case 0x1C: r.ax = version; break;
    default: break;
    }
    // Without a playing thread the commands are taken up here, so none waits for long.
    if (!d.options.realtime) d.pull_manual(0);
}

void Driver::advance_samples(uint32_t frames) {
    if (impl_->options.realtime) return;
    impl_->pull_manual(frames);
}

void Driver::advance_ms(uint32_t ms) {
    Impl& d = *impl_;
    if (d.options.realtime) return;
    d.pull_manual(0);
    const Session* s = d.playback.current();
    const uint64_t rate = s ? s->rate() : 44100;
    const uint64_t owed = d.manual_carry + uint64_t{ms} * rate;
    d.manual_carry = owed % 1000;
    d.pull_manual(static_cast<size_t>(owed / 1000));
}

std::unique_ptr<Driver> install(ResidentHost& host, const Options& options) {
    const auto segment = host.allocate_resident(resident_paragraphs, "KWS");
    if (!segment) return nullptr;
    auto impl = std::make_unique<Driver::Impl>(host, options);
    Driver::Impl& d = *impl;
    d.segment = *segment;
    d.old_offset = static_cast<uint16_t>(host.peekb(0, vector_number * 4) | host.peekb(0, vector_number * 4 + 1) << 8);
    d.old_segment =
        static_cast<uint16_t>(host.peekb(0, vector_number * 4 + 2) | host.peekb(0, vector_number * 4 + 3) << 8);
    const char id[] = "KWS_ID";
    for (uint16_t i = 0; i < 6; ++i)
        host.pokeb(d.segment, static_cast<uint16_t>(entry_offset - 6 + i), static_cast<uint8_t>(id[i]));
    host.pokeb(d.segment, entry_offset, 0xCF);  // IRET, as a real handler would end
    std::unique_ptr<Driver> driver(new Driver(std::move(impl)));
    Driver* self = driver.get();
    host.register_service(d.segment, entry_offset, [self](RegisterBlock& r) { self->service(r); });
    host.set_vector(vector_number, d.segment, entry_offset);
    if (options.realtime) {
        AudioSettings audio;
        audio.buffer_ms = buffer_ms_from_env();
        audio.sound_server = options.sound_server;
        d.output = options.audio_device ? open_audio_device(d.playback, audio)
                                        : open_silent_output(d.playback, buffer_frames(audio.ms_or(sdl_buffer_ms)));
    }
    return driver;
}

}  // namespace kws
