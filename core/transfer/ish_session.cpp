// The ISH session calls: the encoder's text to the caller, the caller's (or a
// stored text's) lines through the decoder into a file.
#include "core/transfer/ish_session.h"

#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/term/line_driver.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"
#include "core/transfer/ish.h"
#include "core/transfer/received_file.h"
#include "core/transfer/transfer_line.h"
#include "platform/file_times.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kavo {
namespace {

constexpr int err_create = 6;
constexpr int err_write = 8;
constexpr std::size_t max_text_line = 511;

void set_geometry(IshCode code)
{
    const IshGeometry& g = ish_geometry(code);
    cur_task->ish_len1 = g.T - 1;
    cur_task->ish_len2 = g.T - 2;
    cur_task->ish_len3 = g.T - 3;
}

bool stopped()
{
    return cur_task->break_flag != 0;
}

// Text to the caller without paging; true when the caller stopped it. The
// text is held back until it is all queued, so that it leaves in full
// packets rather than a few bytes at a time.
bool show(std::string_view text)
{
    {
        OutputHold hold(*cur_task);
        term_colputs(text);
    }
    return stopped();
}

// A line of the caller's keys: Shift-JIS pairs kept whole, BS erases, CR or
// LF ends it. nullopt when the input ends: a line holding only "." or ^C.
std::optional<std::string> caller_line()
{
    std::string line;
    for (;;) {
        int c = term_getkey();
        if (c == 3)
            return std::nullopt;
        if (c == '\r' || c == '\n') {
            if (line == ".")
                return std::nullopt;
            return line;
        }
        if (c == 0x08) {
            if (!line.empty())
                line.pop_back();
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            continue;
        if (sjis_lead(static_cast<unsigned char>(c))) {
            int trail = term_getkey();
            if (!sjis_trail(static_cast<unsigned char>(trail)))
                continue;
            if (line.size() < max_text_line - 1) {
                line += static_cast<char>(c);
                line += static_cast<char>(trail);
            } else {
                term_rawc(0x07);
            }
            continue;
        }
        if (line.size() < max_text_line)
            line += static_cast<char>(c);
        else
            term_rawc(0x07);
    }
}

// The next piece of the input: a piece of the stored text, or one of the
// caller's lines. False at the end of the input.
bool next_input(IshDecoder& dec, std::FILE* stream)
{
    if (stream) {
        std::array<char, 4096> buf{};
        std::size_t n = std::fread(buf.data(), 1, buf.size(), stream);
        dec.feed(std::string_view(buf.data(), n));
        return n != 0;
    }
    auto line = caller_line();
    if (line)
        dec.line(*line);
    return line.has_value();
}

void set_title(INDEX& idx, std::string_view name)
{
    std::memset(idx.title, 0, sizeof idx.title);
    std::memcpy(idx.title, name.data(), std::min(name.size(), sizeof idx.title - 1));
}

bool encode_blocks(IshEncoder& enc, SentFile& file)
{
    while (auto chunk = enc.next_chunk()) {
        line_purge(0);
        std::vector<uint8_t> buf(*chunk);
        std::size_t got = 0;
        while (got < buf.size()) {
            std::size_t n = file.read(std::span<uint8_t>(buf).subspan(got));
            if (n == 0)
                return false;
            got += n;
        }
        if (show(enc.encode_block(buf)))
            return false;
    }
    return !show(enc.finish());
}

} // namespace

int ish_send(INDEX& idx, std::string_view path, int os, int mode)
{
    mode = std::clamp(mode, 0, 3);
    set_geometry(mode == 0 ? IshCode::jis7 : mode == 1 ? IshCode::jis8 : IshCode::sjis);
    if (!cur_task->velk_session && hit_key() != 0)
        return 1;
    cur_task->xfer_start = session_clock.now();
    SentFile file(path);
    auto status = file_status(std::string(path));
    if (!file.ok() || !status || status->size > static_cast<int64_t>(ish_max_size))
        return 1;
    IshSendInfo info;
    info.title = std::string_view(idx.title, strnlen(idx.title, sizeof idx.title));
    info.size = static_cast<uint32_t>(status->size);
    info.os = static_cast<uint8_t>(os);
    info.mode = mode;
    time_to_dos(status->mtime, info.dos_date, info.dos_time);
    IshEncoder enc(info);
    if (show(enc.banner()) || show(enc.header_text()) || !encode_blocks(enc, file))
        return 1;
    if (!cur_task->velk_session) {
        line_drain();
        line_check();
        line_purge(0);
    }
    return stopped() ? 1 : 0;
}

int64_t ish_receive(INDEX& idx, std::string_view path, std::FILE* stream)
{
    transfer_msg("ishup");
    IshDecoder dec;
    std::optional<ReceivedFile> out;
    auto give_up = [&] {
        out.reset();
        transfer_msg("abort");
        line_purge(0);
        return int64_t{-1};
    };
    while (dec.state() == IshDecoder::State::seeking || dec.state() == IshDecoder::State::decoding) {
        if (!next_input(dec, stream))
            dec.end_of_input();
        if (!out && dec.state() != IshDecoder::State::seeking && dec.state() != IshDecoder::State::failed) {
            const IshHeader& h = dec.header();
            set_geometry(h.code);
            cur_task->ish_hflag = h.p2_flag;
            idx.file_size() = static_cast<int32_t>(h.size);
            set_title(idx, h.name);
            out.emplace(path);
            if (!out->ok()) {
                error_report(err_create, path);
                return give_up();
            }
            term_printf("Receiving '%s' : %dblock(s)\n", h.name, static_cast<uint32_t>(dec.blocks()));
        }
        show(dec.take_text());
        std::string data = dec.take_data();
        if (out && !data.empty() && !out->write(data)) {
            error_notice(err_write, "ish decoding");
            return give_up();
        }
    }
    if (dec.state() != IshDecoder::State::done || !out)
        return give_up();
    const IshHeader& h = dec.header();
    uint32_t mtime = h.has_time ? dos_to_time(h.dos_date, h.dos_time) : session_clock.now();
    if (!out->commit(mtime)) {
        error_notice(err_write, path);
        return give_up();
    }
    transfer_msg("upsuccess");
    // In a network session the protocol lines that follow the file may
    // already be in the input: they stay for the session to read.
    if (!cur_task->velk_session)
        line_purge(0);
    return h.size;
}

} // namespace kavo
