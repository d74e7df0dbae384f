#pragma once

// The example waveforms in examples/ of the source tree (written by tests/tools/make-examples)
// and what opening one gives: its stored channels, the decoder type that each channel's
// assignment names (10 for a channel that is shown only, such as a clock line) and the frame
// rows of all its channels together.
struct ExampleFile {
    const char* file;
    int channels;
    int types[4];
    int frames;
};

inline constexpr ExampleFile kExampleFiles[] = {
    {"CAN 500k.mrvx", 1, {0}, 46},         {"CAN FD 500k-2M BRS.mrvx", 1, {0}, 24},
    {"Single-Wire CAN.mrvx", 1, {2}, 26},  {"LIN 19200.mrvx", 1, {4}, 27},
    {"FlexRay 10M.mrvx", 1, {1}, 42},      {"I2C EEPROM.mrvx", 2, {15, 10}, 24},
    {"SPI.mrvx", 4, {16, 10, 16, 10}, 40}, {"UART 115200.mrvx", 1, {9}, 24},
    {"J1850 VPW.mrvx", 1, {5}, 24},
};
