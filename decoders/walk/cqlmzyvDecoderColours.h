#pragma once

// The colours of the decoders' chart regions, as window colour values 0x00BBGGRR (red in the low
// byte). Every bus draws with these five.
constexpr int kSilver = 0xC0C0C0;   // bits and symbols
constexpr int kDarkBlue = 0xC00000; // fields, bytes and words
constexpr int kYellow = 0x00E0E0;   // stuff bits, start and stop bits, conditions and delimiters
constexpr int kRed = 0x0000FF;      // errors
constexpr int kWhite = 0xFFFFFF;    // names from the message-name database
