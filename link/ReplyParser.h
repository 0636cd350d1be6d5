#pragma once

// The one entry for every SysEx message from the looper, over MIDI or the network. Tests
// the frame, decodes the payload into the link's state and records, then calls the
// matching listener operation on every listener. Any byte sequence is safe: a message
// that fails a test is ignored. May run on several threads at once.
void parseSysex (const unsigned char* message, int length);

// The Status report from its track-count byte on (payloadLength = length - 5).
void parseStatusSysex (const unsigned char* payload, int payloadLength);

// The Config message from its part byte on (payloadLength = length - 5); fills
// currentConfig.
void decodeConfigSysex (const unsigned char* payload, int payloadLength);
