/*
 * Formats each event as one JSON object line: the time and event name first, then caller-built
 * fields whose values Text and Number already encode as JSON. Write prints the line to the stream,
 * if there is one, and keeps a copy when asked. Lines and Events read those kept copies under the
 * same mutex, so they can run alongside writers.
 */
#include "sim/EventLog.h"

namespace kfw::sim {

EventLog::Field EventLog::Text(const std::string& key, const std::string& value) {
    return {key, "\"" + Escape(value) + "\""};
}

EventLog::Field EventLog::Number(const std::string& key, int64_t value) { return {key, std::to_string(value)}; }

EventLog::EventLog(FILE* out, bool keepLines) : m_out(out), m_keep(keepLines) {}

void EventLog::Write(uint64_t timeMs, const std::string& event, const std::vector<Field>& fields) {
    // The line is built before locking, so only the output and the append are serialised.
    std::string line = "{\"time_ms\":" + std::to_string(timeMs) + ",\"event\":\"" + Escape(event) + "\"";
    for (const Field& f : fields) line += ",\"" + Escape(f.key) + "\":" + f.json;
    line += "}";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_out) {
        std::fputs(line.c_str(), m_out);
        std::fputc('\n', m_out);
        // A reader follows the log live (a test waiting for "ready").
        std::fflush(m_out);
    }
    if (m_keep)
        m_lines.push_back(std::move(line));
}

std::vector<std::string> EventLog::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> EventLog::Events(const std::string& event) const {
    // Matching is by substring on the kept lines, not by parsing, and the name is escaped the same
    // way Write escaped it.
    const std::string marker = "\"event\":\"" + Escape(event) + "\"";
    std::vector<std::string> found;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines)
        if (line.find(marker) != std::string::npos)
            found.push_back(line);
    return found;
}

std::string EventLog::Escape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Two lowercase digits per byte with no separator, e.g. the bytes 0x0A, 0xFF give "0aff".
std::string EventLog::Hex(const uint8_t* data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
    }
    return out;
}

} // namespace kfw::sim
