#pragma once

// The kernel's termios2 interface, written from the Linux ABI: glibc's
// <termios.h> has no arbitrary baud rates and the kernel's own headers clash
// with it.
#include <sys/ioctl.h>

#include <cstdint>

#if defined(__alpha__) || defined(__mips__) || defined(__powerpc__) || defined(__sparc__) || \
    defined(__hppa__)
#error "termios2 has a different layout on this architecture"
#endif

namespace lumerith::kernel {

struct Termios2 {
  std::uint32_t c_iflag;
  std::uint32_t c_oflag;
  std::uint32_t c_cflag;
  std::uint32_t c_lflag;
  std::uint8_t c_line;
  std::uint8_t c_cc[19];
  std::uint32_t c_ispeed;
  std::uint32_t c_ospeed;
};
static_assert(sizeof(Termios2) == 44);

inline constexpr unsigned long kTcgets2 = _IOR('T', 0x2A, Termios2);
inline constexpr unsigned long kTcsets2 = _IOW('T', 0x2B, Termios2);

// c_cflag: the speed field, and the code that says "speed in c_ospeed".
inline constexpr std::uint32_t kCbaud = 0x0000100F;
inline constexpr std::uint32_t kBother = 0x00001000;
inline constexpr int kIbshift = 16;

// c_cc indices.
inline constexpr int kVtime = 5;
inline constexpr int kVmin = 6;
inline constexpr int kVstart = 8;
inline constexpr int kVstop = 9;

}  // namespace lumerith::kernel
