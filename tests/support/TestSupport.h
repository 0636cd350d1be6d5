/*
 * Test helpers built on the link state: hexBytes and hexText convert between spaced hex text and
 * SysEx bytes, drainQueue empties the shared sysex queue, ScopedListener keeps a listener
 * registered for one scope, RecordingListener turns each callback into a text line under its own
 * mutex, and LinkStateTest resets link state around each test. A test can register a
 * RecordingListener with ScopedListener, drive the code, then compare calls() or drainQueue()
 * output against hexBytes or hexText.
 */
#pragma once

#include "LinkState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// "F0 00 02 33" -> bytes.
inline SysexMessage hexBytes (const std::string& text)
{
    SysexMessage out;
    std::istringstream in (text);
    std::string token;
    while (in >> token)
        out.push_back ((unsigned char) std::strtoul (token.c_str(), nullptr, 16));
    return out;
}

inline std::string hexText (const SysexMessage& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes)
    {
        if (! out.empty())
            out += ' ';
        // High nibble then low nibble, in upper case, so 0x3C becomes "3C" and the text parses
        // back through hexBytes.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::vector<SysexMessage> drainQueue()
{
    std::vector<SysexMessage> out;
    SysexMessage m;
    // Pops until tryPop fails, so the queue is empty at that moment and messages come back in pop
    // order.
    while (sysexQueue.tryPop (m))
        out.push_back (m);
    return out;
}

// Registers in `listeners` for its lifetime.
class ScopedListener
{
public:
    // Stores a reference, so the listener must outlive this object.
    explicit ScopedListener (IPTarvexListener& l) : listener (l) { listeners.add (&listener); }
    ~ScopedListener() { listeners.remove (&listener); }

private:
    IPTarvexListener& listener;
};

// Records every call it receives, as text lines, from any thread.
class RecordingListener : public IPTarvexListener
{
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return log;
    }

    // Copies under the lock, so a test thread reads a whole value while callbacks may arrive from
    // other threads.
    IPLooperStatus lastStatus() const { std::lock_guard<std::mutex> lock (mutex); return status; }
    RKConfig lastConfig() const { std::lock_guard<std::mutex> lock (mutex); return config; }

    void recvVersion (std::string s) override { record ("version " + s); }
    void recvMessage (std::string s) override { record ("message " + s); }
    void recvDeviceInfo (std::string s) override { record ("deviceInfo " + s); }
    void recvButtonPress (int type, int number) override { record ("buttonPress " + std::to_string (type) + " " + std::to_string (number)); }
    void upgradeProgress (int percent) override { record ("progress " + std::to_string (percent)); }
    void recvTrackFilename (int track, std::string name) override { record ("trackFilename " + std::to_string (track) + " " + name); }
    void recvSessionList (std::vector<int> v) override { record ("sessionList" + join (v)); }
    void recvSessionFiles (std::vector<int> v) override { record ("sessionFiles" + join (v)); }

    void recvRK2Effects (int (*rows)[8]) override
    {
        std::vector<int> v;
        for (int g = 0; g < 2; ++g)
            for (int i = 0; i < 8; ++i)
                v.push_back (rows[g][i]);
        record ("effects" + join (v));
    }

    void recvButtonConfig (int first, int count, int (*rows)[8]) override
    {
        std::vector<int> v;
        for (int r = 0; r < count; ++r)
            for (int k = 0; k < 8; ++k)
                v.push_back (rows[r][k]);
        record ("buttonConfig " + std::to_string (first) + " " + std::to_string (count) + join (v));
    }

    void recvControllerTable (unsigned char* table) override
    {
        // Samples only entries 0, 128 and 383, so the table must hold at least 384 bytes.
        record ("controllerTable " + std::to_string (table[0]) + " " + std::to_string (table[128]) + " " + std::to_string (table[383]));
    }

    void recvConfig (RKConfig& c) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The log holds only the word "config"; the contents are read through lastConfig.
        config = c;
        log.push_back ("config");
    }

    void recvStatus (IPLooperStatus& s) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        status = s;
        log.push_back ("status");
    }

private:
    static std::string join (const std::vector<int>& v)
    {
        std::string out;
        for (int x : v)
            out += " " + std::to_string (x);
        return out;
    }

    void record (const std::string& line)
    {
        std::lock_guard<std::mutex> lock (mutex);
        log.push_back (line);
    }

    mutable std::mutex mutex;
    std::vector<std::string> log;
    IPLooperStatus status;
    RKConfig config;
};

// Puts the link state back to its start values around each test.
class LinkStateTest : public ::testing::Test
{
protected:
    void SetUp() override { resetLinkState(); }
    // Resetting after as well keeps one test's state from reaching later code in the same process.
    void TearDown() override { resetLinkState(); }
};
