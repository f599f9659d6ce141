// The debug protocol's dispatcher: a request line names its command by a
// quoted word anywhere in it; arguments are pulled out by key. Every line
// gets exactly one JSON reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "debug/tcp_debug_server.h"

namespace korvane::debug {

void dispatch(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply, bool& quit,
              bool& frame_failed);

// The key with its quotes; an empty key means the start of the line.
bool extract_uint(std::string_view line, std::string_view key, uint64_t& out);
bool extract_string(std::string_view line, std::string_view key, std::string& out);

// Appends {"ok":false,"error":"MESSAGE"} with the message escaped.
void emit_error(std::string& reply, std::string_view message);
// Decimal numbers, as a reply's values.
void append_uint(std::string& out, uint64_t v);
void append_int(std::string& out, int64_t v);
// Appends a quoted string of lowercase hexadecimal, two digits per byte.
void json_emit_hex(std::string& reply, const uint8_t* data, size_t size);
// Appends text as the inside of a JSON string: quotation mark, backslash,
// control characters and bytes that are not valid UTF-8 escaped.
void append_json_escaped(std::string& out, std::string_view text);

// Runs the job with the machine held still (the context's gate; directly
// when it has none). False when it could not: the reply is then the gate's
// error.
bool machine_job(const TcpDebugServer::Context& ctx, std::string& reply, const std::function<void()>& job);

// The inspection commands (memory, devices, picture, sound, logs): the word
// is one of theirs, with its quotes.
void inspection_command(const TcpDebugServer::Context& ctx, std::string_view word, std::string_view line,
                        std::string& reply);

}  // namespace korvane::debug
