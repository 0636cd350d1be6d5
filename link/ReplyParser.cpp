/*
 * Decodes the looper's SysEx replies. parseSysex checks the start and manufacturer bytes, then
 * dispatches on the command byte at index 4 to a parser that reads from index 5. Each parser
 * stores any result in the shared link state and hands it to every listener. Status payloads hold
 * one 14-byte block per track. Configuration payloads are 7-bit groups that decodeConfigSysex
 * unpacks into currentConfig's raw bytes before it reads fixed fields from them.
 */
#include "ReplyParser.h"

#include "LinkState.h"
#include "SysexProtocol.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // Reads the byte as two's complement: 0xFF gives -1 and 0x7F gives 127.
    int signedByte (unsigned char b) { return (int) (signed char) b; }

    // Field layout of the configuration dump: the unpacked byte where each field starts and
    // its width in bytes.
    struct FieldPlace { int position; int width; };

    // Examples: field 3 starts at 4+4*1 = 8 with width 4, field 10 at 20+2*4 = 28, field 25 at 70,
    // and field 39 at 96+2*1 = 98. Fields 0 to 39 therefore lie within the first 100 raw bytes,
    // with bytes 36 to 49 unused.
    FieldPlace placeOfField (int n)
    {
        if (n <= 1)  return { 2 * n, 2 };
        if (n <= 5)  return { 4 + 4 * (n - 2), 4 };
        if (n <= 13) return { 20 + 2 * (n - 6), 2 };
        if (n <= 22) return { 50 + 2 * (n - 14), 2 };
        if (n == 23) return { 68, 1 };
        if (n == 24) return { 69, 1 };
        if (n <= 37) return { 70 + 2 * (n - 25), 2 };
        return { 96 + 2 * (n - 38), 2 };
    }

    // Little-endian two's complement of the field's width, sign-extended.
    int32_t readField (const RKConfig& config, int n)
    {
        const auto place = placeOfField (n);
        const unsigned char* b = config.raw + place.position;
        switch (place.width)
        {
            case 1:  return (int8_t) b[0];
            // Example: bytes FE FF give 0xFFFE, which the int16_t cast turns into -2.
            case 2:  return (int16_t) (uint16_t) (b[0] | (b[1] << 8));
            default: return (int32_t) ((uint32_t) b[0] | ((uint32_t) b[1] << 8)
                                       | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24));
        }
    }

    // Text from `start` up to the first byte for which isEnd is true, or up to `end`.
    template <typename IsEnd>
    std::string textUntil (const unsigned char* m, int start, int end, IsEnd isEnd)
    {
        int i = start;
        // When end is not beyond start, the loop does not run and the text is empty.
        while (i < end && ! isEnd (m[i]))
            ++i;
        return std::string (reinterpret_cast<const char*> (m + start), (size_t) std::max (0, i - start));
    }

    void parseMessageReply (const unsigned char* m, int length)
    {
        if (length < 6)
            return;

        // A reply with nothing before the SysEx end byte sets messagesExhausted and reaches no
        // listener.
        if (m[5] == sysexEnd)
        {
            messagesExhausted = true;
            return;
        }

        messagesExhausted = false;
        const auto text = textUntil (m, 5, length, [] (unsigned char b) { return b == sysexEnd || b == 0; });
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvMessage (text); });
    }

    void parseEffects (const unsigned char* m, int length)
    {
        // Needs a count byte of 8 and 5+1+32 = 38 bytes for sixteen two-byte values.
        if (length < 38 || m[5] != 8)
            return;

        EffectTable table;
        for (int k = 0; k < 16; ++k)
            table.rows[k / 8][k % 8] = m[6 + 2 * k] * 128 + m[7 + 2 * k];

        currentEffects.set (table);
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvRK2Effects (table.rows); });
    }

    void parseButtonConfig (const unsigned char* m, int length)
    {
        // 136 = 8 header bytes + 8 rows × 8 values × 2 bytes. m[7] gives the values per row and
        // must be 8.
        if (length < 136 || m[7] != 8)
            return;

        // The first button number is two 7-bit bytes, high first: 00 10 gives 16.
        const int first = (m[5] << 7) | m[6];
        int rows[8][8];
        for (int r = 0; r < 8; ++r)
        {
            for (int k = 0; k < 8; ++k)
            {
                const int value = (m[8 + 16 * r + 2 * k] << 7) | m[9 + 16 * r + 2 * k];
                // 16383, with both 7-bit bytes at 7F, marks an empty slot and is passed on as -1.
                rows[r][k] = value == 16383 ? -1 : value;
            }
        }

        listeners.forEach ([&] (IPTarvexListener& l) { l.recvButtonConfig (first, 8, rows); });
    }

    void parseControllerTable (const unsigned char* m, int length)
    {
        // Exactly 5 header bytes, a 384-byte table and one trailing byte.
        if (length != 390)
            return;

        unsigned char table[384];
        // Listeners receive a pointer to this local copy, which is valid only during the walk.
        std::memcpy (table, m + 5, sizeof (table));
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvControllerTable (table); });
    }

    void parseConfig (const unsigned char* m, int length)
    {
        if (length < 6)
            return;

        // The payload starts at the part byte at index 5. Listeners get a local copy of the
        // record, taken after the update.
        decodeConfigSysex (m + 5, length - 5);
        RKConfig config = currentConfig.get();
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvConfig (config); });
    }

    void parseId (const unsigned char* m, int length)
    {
        if (length < 6)
            return;

        // The text ends at the first zero byte after index 5. Without one, a trailing SysEx end
        // byte is dropped: a message of length 10 that ends in the end byte gives 4 text bytes.
        const auto* zero = static_cast<const unsigned char*> (std::memchr (m + 5, 0, (size_t) (length - 5)));
        int end = zero != nullptr ? (int) (zero - m) : length;
        if (zero == nullptr && m[length - 1] == sysexEnd)
            --end;

        const std::string text (reinterpret_cast<const char*> (m + 5), (size_t) std::max (0, end - 5));
        looperId.set (text);
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvVersion (text); });
    }

    void parseButtonPress (const unsigned char* m, int length)
    {
        if (length < 7)
            return;

        const int type = signedByte (m[5]);
        const int number = signedByte (m[6]);
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvButtonPress (type, number); });
    }

    void parseDeviceInfo (const unsigned char* m, int length)
    {
        if (length < 6)
            return;

        // The last byte closes the text, whatever it is.
        const auto text = textUntil (m, 5, length - 1, [] (unsigned char b) { return b == 0; });
        deviceInfo.set (text);
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvDeviceInfo (text); });
    }

    void parseSessionList (const unsigned char* m, int length)
    {
        std::vector<int> sessions;
        // Pairs start at 5 and stop before the last two bytes, so length 10 reads pairs at 5 and
        // 7, giving two sessions. A message shorter than 8 bytes still sends an empty list.
        for (int i = 5; i < length - 2; i += 2)
            sessions.push_back ((m[i] << 7) | m[i + 1]);

        listeners.forEach ([&] (IPTarvexListener& l) { l.recvSessionList (sessions); });
    }

    void parseSessionFiles (const unsigned char* m, int length)
    {
        std::vector<int> files;
        // Each entry is two 14-bit halves, with the first shifted by 16: 00 01 00 02 gives 65538.
        // A message of length 13 reads only the group at 5.
        for (int i = 5; i < length - 4; i += 4)
            files.push_back ((((m[i] << 7) | m[i + 1]) << 16) + ((m[i + 2] << 7) | m[i + 3]));

        listeners.forEach ([&] (IPTarvexListener& l) { l.recvSessionFiles (files); });
    }

    void parseTrackFilename (const unsigned char* m, int length)
    {
        if (length < 7)
            return;

        const int track = signedByte (m[5]);
        // Only tracks 0 to 7 are taken; a negative signed byte is rejected here.
        if (track < 0 || track > 7)
            return;

        int end = 6;
        // Scans bytes 01 to 7F after the track byte. The first byte outside that range ends the
        // name.
        while (end < length && m[end] >= 0x01 && m[end] <= 0x7F)
            ++end;

        // The name must be closed by a 00 inside the message.
        if (end >= length || m[end] != 0)
            return;

        const std::string name (reinterpret_cast<const char*> (m + 6), (size_t) (end - 6));
        // Listeners receive a 1-based track number, 1 to 8.
        listeners.forEach ([&] (IPTarvexListener& l) { l.recvTrackFilename (track + 1, name); });
    }
}

void parseSysex (const unsigned char* m, int length)
{
    // m[4] is read as the command, so at least 5 bytes are required, along with the start byte and
    // the manufacturer bytes.
    if (m == nullptr || length < 5 || m[0] != sysexStart
        || std::memcmp (m + 1, sysexManufacturerId, sizeof (sysexManufacturerId)) != 0)
        return;

    switch ((SysexCommand) m[4])
    {
        case SysexCommand::Status:
            // Any Status command counts as a reply before its payload is checked, even one that
            // parseStatusSysex then rejects.
            statusMisses = 0;
            parseStatusSysex (m + 5, length - 5);
            break;
        case SysexCommand::Message:         parseMessageReply (m, length); break;
        case SysexCommand::Effects:         parseEffects (m, length); break;
        case SysexCommand::ButtonConfig:    parseButtonConfig (m, length); break;
        case SysexCommand::ControllerTable: parseControllerTable (m, length); break;
        case SysexCommand::Config:          parseConfig (m, length); break;
        case SysexCommand::Id:              parseId (m, length); break;
        case SysexCommand::ButtonPress:     parseButtonPress (m, length); break;
        case SysexCommand::DeviceInfo:      parseDeviceInfo (m, length); break;
        case SysexCommand::SessionList:     parseSessionList (m, length); break;
        case SysexCommand::SessionFiles:    parseSessionFiles (m, length); break;
        case SysexCommand::TrackFilename:   parseTrackFilename (m, length); break;
        default: break;
    }
}

void parseStatusSysex (const unsigned char* payload, int payloadLength)
{
    if (payload == nullptr || payloadLength < 2)
        return;

    const int count = signedByte (payload[0]);
    // Only 4 or 8 tracks are decoded. Eight tracks need 2 + 14×8 = 114 payload bytes and four need
    // 58.
    if ((count != 8 && count != 4) || payloadLength < 2 + 14 * count)
        return;

    IPLooperStatus status;
    status.trackCount = count;
    status.selectedTrack = signedByte (payload[1]);
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* block = payload + 2 + 14 * i;
        status.state[i] = signedByte (block[0]);
        // Level is negated, so a byte of 0x0C gives -12.
        status.level[i] = -signedByte (block[1]);
        status.pan[i] = signedByte (block[2]);
        status.feedback[i] = signedByte (block[3]);
        // Block bytes 4 to 8 and 9 to 13 hold the position and the length, five bytes each.
        status.position[i] = readFiveGroup (block + 4);
        status.length[i] = readFiveGroup (block + 9);
    }

    currentStatus.set (status);
    listeners.forEach ([&] (IPTarvexListener& l) { l.recvStatus (status); });
}

void decodeConfigSysex (const unsigned char* payload, int payloadLength)
{
    if (payload == nullptr || payloadLength < 1)
        return;

    // One parse at a time edits the record, so two parses never interleave their writes.
    currentConfig.update ([&] (RKConfig& config)
    {
        config.rawLength = 0;
        // After the part byte come 8-byte groups, each a header and up to seven data bytes. They
        // are read until the payload ends or a SysEx end byte stands where a header would.
        for (int header = 1; header < payloadLength && payload[header] != sysexEnd; header += 8)
        {
            // A short final group keeps only the bytes present: a header at 9 with payloadLength
            // 12 gives 2 data bytes.
            const int dataCount = std::min (7, payloadLength - header - 1);
            unsigned char group[7];
            unpackGroup (payload[header], payload + header + 1, dataCount, group);

            const int room = RKConfig::rawCapacity - config.rawLength;
            // Copying stops at rawCapacity. Bytes past it are dropped, and the check below ends
            // the loop.
            const int taken = std::min (dataCount, room);
            std::memcpy (config.raw + config.rawLength, group, (size_t) taken);
            config.rawLength += taken;
            if (config.rawLength == RKConfig::rawCapacity)
                break;
        }

        // Fields are read from their fixed places whatever rawLength is: bytes beyond it still
        // hold what an earlier dump left there.
        if (payload[0] == configPartMain)
            for (int n = 0; n <= 37; ++n)
                config.field[n] = readField (config, n);
        else if (payload[0] == configPartClock)
            for (int n = 38; n <= 39; ++n)
                config.field[n] = readField (config, n);
    });
}
