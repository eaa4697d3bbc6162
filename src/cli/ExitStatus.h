#pragma once
// chirpel-cli's exit statuses, shared by every command: scripts tell a mistake in the command line
// from a file that could not be read or written.

namespace chirpel {

inline constexpr int kExitOk = 0;
// An input that could not be read or is not a sound code, or an output that could not be written.
inline constexpr int kExitIo = 1;
// The command line itself is wrong; nothing was read or written.
inline constexpr int kExitUsage = 2;

}  // namespace chirpel
