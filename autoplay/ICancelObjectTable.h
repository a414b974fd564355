#pragma once
#include <cstdint>

// Where the suppression object is announced to the shell while it is wanted.
// Registration flags keep their shell values: 1 keeps the object alive, 2
// lets any client reach it.
class ICancelObjectTable {
public:
    virtual ~ICancelObjectTable() = default;
    // True when the object is announced; `cookie` then identifies the entry.
    virtual bool Register(uint32_t flags, uint32_t& cookie) = 0;
    virtual bool Revoke(uint32_t cookie) = 0;
};

inline constexpr uint32_t kRegistrationKeepsAlive = 1;
inline constexpr uint32_t kRegistrationAllowAnyClient = 2;
