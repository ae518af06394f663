#pragma once
// Base64 after RFC 4648: the encoder writes the standard alphabet with "=" padding;
// the decoder also takes the URL-safe letters "-" and "_" for "+" and "/".
//
// The decoder is strict about everything else: the length must be a multiple of four,
// "=" may stand only as the last character or the last two, and every other byte
// outside the two alphabets (control bytes, zero bytes, blanks, bytes 128..255) is an
// illegal character. The whole input is decoded, zero bytes included.

#include <cstddef>
#include <string>
#include <string_view>

// The length of the encoding of size bytes.
inline constexpr std::size_t Base64EncodedLength(std::size_t size) { return (size + 2) / 3 * 4; }
// At most this many bytes come out of decoding size characters.
inline constexpr std::size_t Base64DecodedLengthMax(std::size_t size) { return size / 4 * 3; }

// Writes the encoding of data to out (Base64EncodedLength(size) bytes); returns that length.
std::size_t Base64EncodeTo(const void* data, std::size_t size, char* out);
std::string Base64Encode(std::string_view data);

enum class TBase64Status { Ok, WrongLength, IllegalChar };

// Decodes text into out (room for Base64DecodedLengthMax(size) bytes); the decoded
// length goes to length. On IllegalChar, illegal holds the offending byte: the last
// illegal one of the first group that has one. Nothing in out is meaningful after a
// failure.
TBase64Status Base64DecodeTo(const char* text, std::size_t size, char* out, std::size_t& length,
                             unsigned char& illegal);

// The error texts of the script library: "Wrong length, must be multiple of four" and
// "Illegal char '%c' (%u)" filled with the byte as a character and as a number.
std::string Base64ErrorText(TBase64Status status, unsigned char illegal);

// The decoder for other code (the token view): the decoded bytes, or empty bytes for a
// text that is not valid Base64.
std::string Base64Decode(std::string_view text);
