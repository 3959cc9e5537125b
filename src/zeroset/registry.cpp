// The engines the planner asks, one line each.
#include "registry.hpp"

#include <zeroset/zeroset.hpp>

#include <array>
#include <span>
#include <string>

namespace zeroset::detail {

// Each in its engine's file.
const engine_room &mitm_room() noexcept;
const engine_room &dp_room() noexcept;
const engine_room &quarters_room() noexcept;
const engine_room &ksum_room() noexcept;
const engine_room &lattice_room() noexcept;

std::span<const engine_room *const> engine_rooms() noexcept
{
    // Static because the returned span only points into this array. Keep the 5 equal to the number
    // of entries: a larger size would leave null pointers, which room_of dereferences.
    static const std::array<const engine_room *, 5> rooms{
        &mitm_room(), &dp_room(), &quarters_room(), &ksum_room(), &lattice_room(),
    };
    return rooms;
}

// Scans the rooms by id; a value that no room reports, such as an engine left out of the array,
// ends in the throw.
const engine_room &room_of(engine e)
{
    for (const engine_room *room : engine_rooms()) {
        if (room->id() == e) {
            return *room;
        }
    }
    throw error(std::string("no engine ") + to_string(e), error_kind::invalid_options);
}

} // namespace zeroset::detail
