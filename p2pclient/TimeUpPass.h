#pragma once

#include <cstdint>

// The timer pass of the main loop: every stored message that expects an answer is resent
// while its record's sends last and handled by its state when they run out.
namespace ws::ovrac {

inline constexpr uint64_t kNoFrameReconnectMs = 21000;

// One pass over all socket records, in index order, at one time read at its start.
void RetransmitCheck();

// A camera request awaiting state (its UDP state) got no answer: the failure reply for the
// window's requester, and the window is closed. False when state awaits no camera request.
bool CameraRequestUnanswered(uint8_t state, int window);

}  // namespace ws::ovrac
