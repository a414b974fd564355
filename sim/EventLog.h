#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kfw::sim {

// One JSON object per line for everything the recorder receives and does.
// Lines go to a stream (stdout, a file) and, when asked, are kept for tests.
class EventLog {
public:
    struct Field {
        std::string key;
        std::string json; // the value, already JSON
    };
    static Field Text(const std::string& key, const std::string& value);
    static Field Number(const std::string& key, int64_t value);

    // `out` is not owned; null writes nowhere.
    explicit EventLog(FILE* out, bool keepLines = false);

    void Write(uint64_t timeMs, const std::string& event, const std::vector<Field>& fields);

    std::vector<std::string> Lines() const;
    // Kept lines whose "event" is `event`.
    std::vector<std::string> Events(const std::string& event) const;

    static std::string Escape(const std::string& text);
    static std::string Hex(const uint8_t* data, size_t size);

private:
    FILE* m_out;
    bool m_keep;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace kfw::sim
