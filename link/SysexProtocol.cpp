/*
 * Builds the outgoing SysEx messages and decodes the looper's number encodings. Every builder
 * starts from frame (F0, the three manufacturer-id bytes, the command byte), appends its payload
 * as raw bytes, 14-bit pairs through appendPair or a leading count, and closes with F7. readConfig
 * pushes onto the shared sysexQueue the whole series of requests for the looper's configuration.
 */
#include "SysexProtocol.h"

#include "LinkState.h"

namespace
{
    SysexMessage frame (SysexCommand command)
    {
        return { sysexStart, sysexManufacturerId[0], sysexManufacturerId[1], sysexManufacturerId[2],
                 (unsigned char) command };
    }

    void appendPair (SysexMessage& m, int value)
    {
        m.push_back (pairHigh (value));
        m.push_back (pairLow (value));
    }

    SysexMessage buildSingleValue (SysexCommand command, int value)
    {
        auto m = frame (command);
        m.push_back ((unsigned char) value);
        m.push_back (sysexEnd);
        return m;
    }
}

int32_t readFiveGroup (const unsigned char* b)
{
    // Five 7-bit groups give 35 bits, so only the low four bits of the last group land inside 32:
    // 7F 7F 7F 7F 0F gives 0xFFFFFFFF, which is -1, and 01 01 00 00 00 gives 129.
    const uint32_t value = (uint32_t) b[0]
                         + ((uint32_t) b[1] << 7)
                         + ((uint32_t) b[2] << 14)
                         + ((uint32_t) b[3] << 21)
                         + ((uint32_t) b[4] << 28);
    return (int32_t) value;
}

void unpackGroup (unsigned char header, const unsigned char* data, int dataCount, unsigned char* out)
{
    // Data byte j takes header bit 6 - j as its bit 7: header 0x40 with first byte 0x05 gives
    // 0x85. j stays below 7 whatever dataCount says, since the header carries only seven bits.
    for (int j = 0; j < dataCount && j < 7; ++j)
        out[j] = (unsigned char) (data[j] | (((header >> (6 - j)) & 1) << 7));
}

SysexMessage buildRequest (SysexCommand command)
{
    auto m = frame (command);
    m.push_back (sysexEnd);
    return m;
}

SysexMessage buildRequestButtonConfig (int firstButton)
{
    auto m = frame (SysexCommand::RequestButtonConfig);
    // The first button as high then low 7 bits, then a count of 8 buttons: 200 goes out as 01 48
    // 08.
    m.push_back ((unsigned char) (firstButton >> 7));
    m.push_back ((unsigned char) (firstButton & 0x7F));
    m.push_back (8);
    m.push_back (sysexEnd);
    return m;
}

SysexMessage buildRequestConfig (int part) { return buildSingleValue (SysexCommand::RequestConfig, part); }

SysexMessage buildRequestSessionFiles (int session)
{
    auto m = frame (SysexCommand::RequestSessionFiles);
    appendPair (m, session);
    m.push_back (sysexEnd);
    return m;
}

SysexMessage buildSetMidiChannel (int channelIndex) { return buildSingleValue (SysexCommand::SetMidiChannel, channelIndex); }
SysexMessage buildSetNoiseGate (int level)          { return buildSingleValue (SysexCommand::SetNoiseGate, level); }
SysexMessage buildSetBrightness (int value)         { return buildSingleValue (SysexCommand::SetBrightness, value); }
SysexMessage buildSetMidiClock (int value)          { return buildSingleValue (SysexCommand::SetMidiClock, value); }
SysexMessage buildSetDisplayMode (int mode)         { return buildSingleValue (SysexCommand::SetDisplayMode, mode); }

SysexMessage buildSetEffects (const int (&rows)[2][8])
{
    auto m = frame (SysexCommand::SetEffects);
    // The 8 is the values per row; both rows follow, row 0 first, each value a pair, 32 bytes in
    // all.
    m.push_back (8);
    for (const auto& row : rows)
        for (int value : row)
            appendPair (m, value);
    m.push_back (sysexEnd);
    return m;
}

SysexMessage buildSetButtonConfig (int button, const int (&codes)[8])
{
    auto m = frame (SysexCommand::SetButtonConfig);
    // Button and its 8 codes, all as pairs: 18 payload bytes.
    appendPair (m, button);
    for (int code : codes)
        appendPair (m, code);
    m.push_back (sysexEnd);
    return m;
}

SysexMessage buildSetControllerEntry (int controller, int function, int minimum, int maximum)
{
    auto m = frame (SysexCommand::SetControllerEntry);
    // Four raw bytes in this order, none split into pairs.
    for (int value : { controller, function, minimum, maximum })
        m.push_back ((unsigned char) value);
    m.push_back (sysexEnd);
    return m;
}

SysexMessage buildLoadTrackFile (int session, int fileValue, int destinationTrack)
{
    auto m = frame (SysexCommand::LoadTrackFile);
    appendPair (m, session);
    // For fileValue 0x30005 this sends 03, then the pair 00 05, since appendPair keeps only the
    // low 14 bits.
    m.push_back ((unsigned char) (fileValue >> 16));  // the file's track number, not masked
    appendPair (m, fileValue);                        // the file's index
    m.push_back ((unsigned char) destinationTrack);
    m.push_back (sysexEnd);
    return m;
}

void readConfig()
{
    // first runs 0, 8, ..., 376, covering buttons 0 to 383 in 48 requests; with the four below
    // that makes 52.
    for (int first = 0; first < 384; first += 8)
        sysexQueue.push (buildRequestButtonConfig (first));
    sysexQueue.push (buildRequest (SysexCommand::Effects));
    sysexQueue.push (buildRequestConfig (configPartMain));
    sysexQueue.push (buildRequestConfig (configPartClock));
    sysexQueue.push (buildRequest (SysexCommand::RequestControllerTable));
}
