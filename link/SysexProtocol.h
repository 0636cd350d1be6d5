#pragma once

#include "SysexQueue.h"

#include <cstdint>

// Every message is F0, the manufacturer id, a command byte, a payload and F7.
constexpr unsigned char sysexStart = 0xF0;
constexpr unsigned char sysexEnd = 0xF7;
constexpr unsigned char sysexManufacturerId[3] = { 0x00, 0x02, 0x33 };

enum class SysexCommand : unsigned char
{
    Status = 0x02,
    Message = 0x03,
    SetMidiChannel = 0x05,
    SetNoiseGate = 0x06,
    SetBrightness = 0x07,
    SetMidiClock = 0x08,
    Effects = 0x09,
    SetEffects = 0x0A,
    SetDisplayMode = 0x0C,
    RequestButtonConfig = 0x0E,
    ButtonConfig = 0x0F,
    SetButtonConfig = 0x10,
    RequestControllerTable = 0x11,
    ControllerTable = 0x12,
    SetControllerEntry = 0x13,
    RequestConfig = 0x14,
    Config = 0x15,
    RequestId = 0x16,
    Id = 0x17,
    ButtonPress = 0x18,
    RequestDeviceInfo = 0x19,
    DeviceInfo = 0x1A,
    RequestSessionList = 0x1F,
    SessionList = 0x20,
    RequestSessionFiles = 0x21,
    SessionFiles = 0x22,
    LoadTrackFile = 0x23,
    TrackFilename = 0x26,
};

// The two parts of the configuration dump.
constexpr int configPartMain = 0x00;
constexpr int configPartClock = 0x48;

// ---- number encodings ----

// 14-bit pair: bits 7..13, then bits 0..6. Every value, -1 included, is cut to 14 bits,
// so -1 travels as 7F 7F.
inline unsigned char pairHigh (int value) { return (unsigned char) ((value >> 7) & 0x7F); }
inline unsigned char pairLow (int value) { return (unsigned char) (value & 0x7F); }

// Reads a 14-bit pair back as high * 128 + low (0..16383).
inline int readPair (const unsigned char* bytes) { return (bytes[0] << 7) | bytes[1]; }

// Five groups of 7 bits, least significant first, summed modulo 2^32 into a signed value.
int32_t readFiveGroup (const unsigned char* bytes);

// A packed group: a header whose bits 6..0 are the top bits of the seven data bytes that
// follow. Unpacks `dataCount` (at most 7) data bytes into `out`.
void unpackGroup (unsigned char header, const unsigned char* data, int dataCount, unsigned char* out);

// ---- outgoing messages, each complete from F0 to F7 ----

// The requests without payload: Status, Message, Effects, RequestControllerTable,
// RequestId, RequestDeviceInfo, RequestSessionList.
SysexMessage buildRequest (SysexCommand command);
SysexMessage buildRequestButtonConfig (int firstButton);
SysexMessage buildRequestConfig (int part);
SysexMessage buildRequestSessionFiles (int session);

// The device settings: one value byte each.
SysexMessage buildSetMidiChannel (int channelIndex);
SysexMessage buildSetNoiseGate (int level);
SysexMessage buildSetBrightness (int value);
SysexMessage buildSetMidiClock (int value);
SysexMessage buildSetDisplayMode (int mode);

SysexMessage buildSetEffects (const int (&rows)[2][8]);
SysexMessage buildSetButtonConfig (int button, const int (&codes)[8]);
SysexMessage buildSetControllerEntry (int controller, int function, int minimum, int maximum);
SysexMessage buildLoadTrackFile (int session, int fileValue, int destinationTrack);

// Queues the requests for the looper's whole configuration: 52 messages.
void readConfig();
