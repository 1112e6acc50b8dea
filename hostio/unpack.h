// unpack.h: the layout-driven unpacker. A LayoutString is a zero-terminated
// string of one-byte codes (field widths, byte orders, repeat counts and
// groups); running it moves bytes from a source into a structure. The caller
// guarantees that both buffers hold every byte the layout moves.
#pragma once

#include <cstdint>

namespace dib::hostio {

// The codes of a LayoutString.
inline constexpr std::uint8_t kLayoutEnd = 0x00;
inline constexpr std::uint8_t kMaxCount = 0xF0;
inline constexpr std::uint8_t kGroupBegin = 0xF6;
inline constexpr std::uint8_t kGroupEnd = 0xF7;
inline constexpr std::uint8_t kBig32 = 0xF9;
inline constexpr std::uint8_t kBig16 = 0xFA;
inline constexpr std::uint8_t kBig8 = 0xFB;
inline constexpr std::uint8_t kNative32 = 0xFD;
inline constexpr std::uint8_t kNative16 = 0xFE;
inline constexpr std::uint8_t kNative8 = 0xFF;

// BITMAPINFOHEADER: three 32-bit fields, two 16-bit, six 32-bit; 40 bytes.
inline constexpr std::uint8_t kHeaderLayout[] = {
    0x03, kNative32, 0x02, kNative16, 0x06, kNative32, kLayoutEnd};

// Runs the layout from its start; returns the bytes written, modulo 65536.
std::uint16_t UnpackRecord(const std::uint8_t* source,
                           std::uint8_t* destination,
                           const std::uint8_t* layout);

// The interpreter: runs from layoutPos to the end of layout or a group end,
// advancing the three positions it shares with its caller.
void UnpackGroup(const std::uint8_t* source,
                 std::uint8_t* destination,
                 const std::uint8_t* layout,
                 std::int32_t& sourcePos,
                 std::int32_t& destinationPos,
                 std::int32_t& layoutPos);

}  // namespace dib::hostio
