/*
 * Tests how MainComponent's six device-setting combo boxes stay in step with the shared
 * configuration record and the outgoing message queue. The fixture drives the page the way the
 * device link does. A choice runs its handler through an asynchronous change notification and
 * settle(). A reply is written to currentConfig and then passed to every listener's recvConfig on
 * the link thread. sentSince() drains the queue as hex text. Table-driven tests call
 * resetLinkState() before each row. Together the tests fix when a choice is sent, how reported
 * values pick items, and that reports never echo back, even when their handlers interleave.
 */
#include "PageTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
    using Combo = juce::ComboBox MainComponent::*;
    using Sent = std::vector<std::string>;

    // Fixture that owns one page and gives the tests helpers to pick items, deliver replies, read
    // the queue and read or write single record fields.
    class DeviceSettingsTest : public PageTest
    {
    protected:
        // The user picks item `id`: the combo's handler runs later, as after a click.
        void choose (Combo combo, int id)
        {
            (page.*combo).setSelectedId (id);
            // settle() lets the queued change notification reach the combo's handler, so the
            // record and the queue show its effect when choose returns.
            settle();
        }

        // A configuration reply as the parser delivers it: the record is written first,
        // then every listener gets it on the receiving thread.
        void deliverConfig (const RKConfig& config)
        {
            // The record is written before any listener is called, so a handler that runs later
            // compares against the new values.
            currentConfig.set (config);
            onLinkThread ([&]
            {
                // Each listener is given a local copy, not the caller's object.
                RKConfig delivered = config;
                listeners.forEach ([&] (IPTarvexListener& l) { l.recvConfig (delivered); });
            });
            settle();
        }

        // Each call drains the queue, so it returns only the messages queued since the previous
        // drain. Calling it twice in a row gives an empty list the second time.
        static Sent sentSince()
        {
            Sent out;
            for (const auto& m : drainQueue())
                out.push_back (hexText (m));
            return out;
        }

        // Reads one field of the shared record; index is a ConfigField position below
        // RKConfig::numFields.
        static int32_t field (int index) { return currentConfig.get().field[index]; }

        static void setField (int index, int32_t value)
        {
            // Changes only the one field and leaves the rest of the record as it was.
            currentConfig.update ([&] (RKConfig& c) { c.field[index] = value; });
        }

        std::vector<int> selectedIds()
        {
            std::vector<int> ids;
            // The fixed order here (brightness, display mode, clock in, clock out, channel, gate)
            // is the order every selectedIds expectation is written in.
            for (auto* box : { &page.brightnessCombo, &page.displayModeCombo, &page.midiInClockCombo,
                               &page.midiOutClockCombo, &page.midiChannelCombo, &page.noiseGateCombo })
                ids.push_back (box->getSelectedId());
            return ids;
        }

        // The page under test is built on quietLink() and lives as long as the fixture.
        MainComponent page { quietLink() };
    };

    // Member pointers let a table row name the combo it acts on, used as page.*combo.
    constexpr Combo brightness = &MainComponent::brightnessCombo;
    constexpr Combo displayMode = &MainComponent::displayModeCombo;
    constexpr Combo midiInClock = &MainComponent::midiInClockCombo;
    constexpr Combo midiOutClock = &MainComponent::midiOutClockCombo;
    constexpr Combo midiChannel = &MainComponent::midiChannelCombo;
    constexpr Combo noiseGate = &MainComponent::noiseGateCombo;

    // Each row sets one field, picks one item and checks whether a message goes out. It then
    // checks that only that field changed, to after, and that all others are 0. The rows show the
    // comparisons differ. Brightness and clock in compare the whole field, so 256 against High (0)
    // still sends. Display mode and channel compare only the low 8 bits. For example, 0x10F has
    // low byte 15, the value of channel 16, so nothing is sent and the record keeps 0x10F.
    TEST_F (DeviceSettingsTest, AChoiceSendsItsValueOnlyWhenTheRecordHoldsAnother)
    {
        struct Case
        {
            const char* what;
            Combo combo;
            int field;
            int32_t before;
            int id;
            // A null-terminated empty string marks a row that expects an empty queue, as tested by
            // *c.sent at the check below.
            const char* sent;  // empty: nothing
            int32_t after;
        };

        // Item to value, as the after column shows: brightness High, Medium and Low give 0, 3 and
        // 7. Channel id n gives n-1. Gate ids 2 to 5 give 9 to 12, and id 1 gives 0.
        const Case cases[] = {
            // Before any reply the record holds 0, which every first item stands for.
            { "High before any reply", brightness, ConfigField::brightness, 0, 1, "", 0 },
            { "Original before any reply", displayMode, ConfigField::displayMode, 0, 1, "", 0 },
            { "Allow before any reply", midiInClock, ConfigField::midiClockIn, 0, 1, "", 0 },
            { "Off before any reply", midiOutClock, ConfigField::midiClockOut, 0, 1, "", 0 },
            { "channel 1 before any reply", midiChannel, ConfigField::midiChannel, 0, 1, "", 0 },
            { "gate Off before any reply", noiseGate, ConfigField::noiseGate, 0, 1, "", 0 },

            { "Medium", brightness, ConfigField::brightness, 0, 2, "F0 00 02 33 07 03 F7", 3 },
            { "Low", brightness, ConfigField::brightness, 0, 3, "F0 00 02 33 07 07 F7", 7 },
            { "High after Low", brightness, ConfigField::brightness, 7, 1, "F0 00 02 33 07 00 F7", 0 },
            { "High over 256: the whole field counts", brightness, ConfigField::brightness, 256, 1, "F0 00 02 33 07 00 F7", 0 },

            { "New", displayMode, ConfigField::displayMode, 0, 2, "F0 00 02 33 0C 01 F7", 1 },
            { "Original over 256: low 8 bits only", displayMode, ConfigField::displayMode, 256, 1, "", 256 },
            { "New over 256", displayMode, ConfigField::displayMode, 256, 2, "F0 00 02 33 0C 01 F7", 1 },
            { "New over 257: low 8 bits only", displayMode, ConfigField::displayMode, 257, 2, "", 257 },

            { "Ignore", midiInClock, ConfigField::midiClockIn, 0, 2, "F0 00 02 33 08 03 F7", 1 },
            { "Allow after Ignore", midiInClock, ConfigField::midiClockIn, 1, 1, "F0 00 02 33 08 04 F7", 0 },
            { "Allow over 256: the whole field counts", midiInClock, ConfigField::midiClockIn, 256, 1, "F0 00 02 33 08 04 F7", 0 },
            { "On", midiOutClock, ConfigField::midiClockOut, 0, 2, "F0 00 02 33 08 02 F7", 1 },
            { "Off after On", midiOutClock, ConfigField::midiClockOut, 1, 1, "F0 00 02 33 08 01 F7", 0 },

            { "channel 16", midiChannel, ConfigField::midiChannel, 0, 16, "F0 00 02 33 05 0F F7", 15 },
            { "channel 16 over 0x10F: low 8 bits only", midiChannel, ConfigField::midiChannel, 0x10F, 16, "", 0x10F },
            { "channel 1 over -256: low 8 bits only", midiChannel, ConfigField::midiChannel, -256, 1, "", -256 },

            { "gate 12", noiseGate, ConfigField::noiseGate, 0, 5, "F0 00 02 33 06 0C F7", 12 },
            { "gate 9", noiseGate, ConfigField::noiseGate, 0, 2, "F0 00 02 33 06 09 F7", 9 },
            { "gate Off after 12", noiseGate, ConfigField::noiseGate, 12, 1, "F0 00 02 33 06 00 F7", 0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Each row starts without any earlier row's record or queued messages.
            resetLinkState();
            setField (c.field, c.before);
            (page.*c.combo).setSelectedId (0, juce::dontSendNotification);

            // Before this, the combo is set to 0 without a notification. That makes id a real
            // change, so the handler runs even when id was already selected.
            choose (c.combo, c.id);

            // An empty sent string expects an empty list, and any other sent string expects
            // exactly that one message.
            EXPECT_EQ (sentSince(), *c.sent != 0 ? Sent { c.sent } : Sent {});
            const auto config = currentConfig.get();
            // All fields are checked, not just c.field, so a handler that writes a second field
            // fails the row.
            for (int f = 0; f < RKConfig::numFields; ++f)
                EXPECT_EQ (config.field[f], f == c.field ? c.after : 0) << "field " << f;
        }
    }

    // The record, not the last selection, decides whether to send. A second Ignore finds 1 already
    // recorded and sends nothing.
    TEST_F (DeviceSettingsTest, ChoosingTheValueLastSentAgainSendsNothing)
    {
        choose (midiInClock, 2);
        EXPECT_EQ (sentSince(), Sent { "F0 00 02 33 08 03 F7" });

        // Clearing the selection quietly makes the next choose a real change, so its handler does
        // run.
        page.midiInClockCombo.setSelectedId (0, juce::dontSendNotification);
        choose (midiInClock, 2);
        EXPECT_EQ (sentSince(), Sent {});

        choose (midiInClock, 1);
        EXPECT_EQ (sentSince(), Sent { "F0 00 02 33 08 04 F7" });
        // Choosing Allow wrote 0 back into the record after sending it.
        EXPECT_EQ (field (ConfigField::midiClockIn), 0);

        // A reply with the value just sent selects the item already shown: nothing more.
        choose (brightness, 3);
        // Low is 7 in the record now, so the reply below carries 7.
        EXPECT_EQ (sentSince(), Sent { "F0 00 02 33 07 07 F7" });
        RKConfig reply = currentConfig.get();
        deliverConfig (reply);
        // The reply maps to id 3, which is already shown. No change notification fires, so no
        // handler runs and nothing is sent.
        EXPECT_EQ (page.brightnessCombo.getSelectedId(), 3);
        EXPECT_EQ (sentSince(), Sent {});
    }

    // A report moves every combo to its value's item and queues nothing.
    TEST_F (DeviceSettingsTest, AReportSelectsTheMatchingItemsAndSendsNothingBack)
    {
        RKConfig report;
        report.field[ConfigField::brightness] = 3;
        report.field[ConfigField::displayMode] = 1;
        report.field[ConfigField::midiClockIn] = 1;
        report.field[ConfigField::midiClockOut] = 1;
        report.field[ConfigField::midiChannel] = 9;
        report.field[ConfigField::noiseGate] = 11;
        deliverConfig (report);

        // Values 3, 1, 1, 1, 9 and 11 map to ids 2, 2, 2, 2, 10 and 4. Channel ids are one above
        // the value.
        EXPECT_EQ (selectedIds(), (std::vector<int> { 2, 2, 2, 2, 10, 4 }));
        EXPECT_EQ (page.midiChannelCombo.getText(), "10");
        EXPECT_EQ (sentSince(), Sent {});

        // Zeros select every first item, still without an echo.
        deliverConfig (RKConfig {});
        EXPECT_EQ (selectedIds(), (std::vector<int> { 1, 1, 1, 1, 1, 1 }));
        EXPECT_EQ (sentSince(), Sent {});
        // Selecting the first items leaves every record field at 0, so their handlers found
        // nothing to send.
        for (int f = 0; f < RKConfig::numFields; ++f)
            EXPECT_EQ (field (f), 0);
    }

    // Each row starts the combo at selectedBefore and reports one value. A value that has an item
    // selects it. A value without one leaves the combo as it was, except for brightness, which
    // falls back to High.
    TEST_F (DeviceSettingsTest, AReportedValueSelectsItsItemOrLeavesTheComboAlone)
    {
        struct Case
        {
            const char* what;
            Combo combo;
            int field;
            int32_t value;
            int selectedBefore;
            int selectedAfter;
            const char* sent;   // empty: nothing
            int32_t fieldAfter;
        };

        const Case cases[] = {
            { "brightness 0", brightness, ConfigField::brightness, 0, 3, 1, "", 0 },
            { "brightness 3", brightness, ConfigField::brightness, 3, 1, 2, "", 3 },
            { "brightness 7", brightness, ConfigField::brightness, 7, 1, 3, "", 7 },
            // A brightness no item stands for selects High, whose handler then sends it.
            { "brightness 5 over Low", brightness, ConfigField::brightness, 5, 3, 1, "F0 00 02 33 07 00 F7", 0 },
            { "brightness -1 over Medium", brightness, ConfigField::brightness, -1, 2, 1, "F0 00 02 33 07 00 F7", 0 },
            { "brightness 5 over High: no change, no handler", brightness, ConfigField::brightness, 5, 1, 1, "", 5 },

            { "display mode 1", displayMode, ConfigField::displayMode, 1, 1, 2, "", 1 },
            { "display mode 2", displayMode, ConfigField::displayMode, 2, 1, 1, "", 2 },
            { "display mode -1", displayMode, ConfigField::displayMode, -1, 2, 2, "", -1 },
            { "display mode 256", displayMode, ConfigField::displayMode, 256, 2, 2, "", 256 },

            { "clock in 1", midiInClock, ConfigField::midiClockIn, 1, 1, 2, "", 1 },
            { "clock in 0", midiInClock, ConfigField::midiClockIn, 0, 2, 1, "", 0 },
            { "clock in 3", midiInClock, ConfigField::midiClockIn, 3, 1, 1, "", 3 },
            { "clock out 1", midiOutClock, ConfigField::midiClockOut, 1, 1, 2, "", 1 },
            { "clock out -1", midiOutClock, ConfigField::midiClockOut, -1, 1, 1, "", -1 },

            { "channel 0", midiChannel, ConfigField::midiChannel, 0, 5, 1, "", 0 },
            { "channel 15", midiChannel, ConfigField::midiChannel, 15, 1, 16, "", 15 },
            { "channel 16", midiChannel, ConfigField::midiChannel, 16, 1, 1, "", 16 },
            { "channel -1", midiChannel, ConfigField::midiChannel, -1, 3, 3, "", -1 },

            { "gate 0", noiseGate, ConfigField::noiseGate, 0, 4, 1, "", 0 },
            { "gate 9", noiseGate, ConfigField::noiseGate, 9, 1, 2, "", 9 },
            { "gate 12", noiseGate, ConfigField::noiseGate, 12, 1, 5, "", 12 },
            { "gate 8", noiseGate, ConfigField::noiseGate, 8, 1, 1, "", 8 },
            { "gate 13", noiseGate, ConfigField::noiseGate, 13, 2, 2, "", 13 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Clears the record and the queue, so only this row's report is in play.
            resetLinkState();
            (page.*c.combo).setSelectedId (c.selectedBefore, juce::dontSendNotification);

            RKConfig report;
            report.field[c.field] = c.value;
            // Only c.field is set in the report. The checks look only at that combo, the queue and
            // that field.
            deliverConfig (report);

            EXPECT_EQ ((page.*c.combo).getSelectedId(), c.selectedAfter);
            EXPECT_EQ (sentSince(), *c.sent != 0 ? Sent { c.sent } : Sent {});
            // fieldAfter differs from value only where the brightness fallback sent High.
            EXPECT_EQ (field (c.field), c.fieldAfter);
        }
    }

    // The configuration arrives in two parts, and the second is parsed after the first
    // part's update has selected its items but before the change handlers that this causes
    // have run. The first part's update shows the MIDI out clock as the record held it
    // then ("Off"); the second part sets it to "On" in the record. No handler may take the
    // difference for a choice: connecting writes nothing, but for the one brightness that
    // no item stands for.
    TEST_F (DeviceSettingsTest, ASecondPartParsedBeforeTheFirstPartsHandlersSendsNothing)
    {
        // Rows differ only in brightness: 3 has an item, while 5 has none and takes the High
        // fallback.
        struct Case
        {
            int32_t brightness;
            Sent sent;
            int32_t brightnessAfter;
        };

        const Case cases[] = {
            { 3, {}, 3 },
            { 5, { "F0 00 02 33 07 00 F7" }, 0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.brightness);
            resetLinkState();
            // Every combo starts with nothing selected, so each item that first selects is a
            // change and queues a handler.
            for (auto* box : { &page.brightnessCombo, &page.displayModeCombo, &page.midiInClockCombo,
                               &page.midiOutClockCombo, &page.midiChannelCombo, &page.noiseGateCombo })
                box->setSelectedId (0, juce::dontSendNotification);

            RKConfig first;
            first.field[ConfigField::brightness] = c.brightness;
            first.field[ConfigField::displayMode] = 1;
            first.field[ConfigField::midiClockIn] = 1;
            first.field[ConfigField::midiChannel] = 9;
            first.field[ConfigField::noiseGate] = 11;
            RKConfig second = first;
            // The two parts differ only in the MIDI out clock.
            second.field[ConfigField::midiClockOut] = 1;

            // As the parser delivers each part: the record first, then the listeners.
            const auto parse = [] (const RKConfig& part)
            {
                onLinkThread ([&]
                {
                    // Unlike deliverConfig, the record is written on the link thread, just before
                    // the listeners.
                    currentConfig.set (part);
                    RKConfig delivered = part;
                    listeners.forEach ([&] (IPTarvexListener& l) { l.recvConfig (delivered); });
                });
            };

            parse (first);
            // Queued behind the first part's pending change handlers, the second part runs during
            // settle and fills in the MIDI out clock.
            juce::MessageManager::callAsync ([&] { parse (second); });
            settle();

            EXPECT_EQ (sentSince(), c.sent);
            // The expected brightness id is 2 for value 3 and 1 (High) for value 5. The out clock
            // shows On (2) from the second part.
            EXPECT_EQ (selectedIds(), (std::vector<int> { 1 + (c.brightness == 3), 2, 2, 2, 10, 4 }));
            // The out clock's handler saw its Off selection against a record already at 1 and sent
            // nothing that reset it.
            EXPECT_EQ (field (ConfigField::midiClockOut), 1);
            EXPECT_EQ (field (ConfigField::brightness), c.brightnessAfter);
        }
    }

    // A report that arrives while the user's choice waits for its handler leaves the choice
    // to be compared with the record, as every choice is.
    TEST_F (DeviceSettingsTest, AChoiceMadeWhileAReportSettlesIsStillSent)
    {
        // Sets up On as both the record and the selection.
        RKConfig report;
        report.field[ConfigField::midiClockOut] = 1;
        deliverConfig (report);
        EXPECT_EQ (page.midiOutClockCombo.getSelectedId(), 2);

        // A report selects "Off"; before its handler runs, the user picks "On" again.
        RKConfig off;
        onLinkThread ([&]
        {
            // The report sets a record with no field assigned and passes it to every listener.
            currentConfig.set (off);
            listeners.forEach ([&] (IPTarvexListener& l) { l.recvConfig (off); });
        });
        // Posted after the report's update, this selects On again with a notification, so its
        // handler runs after the report's.
        juce::MessageManager::callAsync ([this] { page.midiOutClockCombo.setSelectedId (2); });
        settle();

        // On is sent because it is compared with the record the report left behind.
        EXPECT_EQ (sentSince(), Sent { "F0 00 02 33 08 02 F7" });
        EXPECT_EQ (field (ConfigField::midiClockOut), 1);
    }

    // The update copies the record's values when recvConfig is called and applies them later on
    // the message thread.
    TEST_F (DeviceSettingsTest, TheUpdateShowsTheRecordAsItWasWhenItArrived)
    {
        RKConfig report;
        report.field[ConfigField::brightness] = 3;
        // The record holds 3 as well, so the handler later finds nothing to send.
        currentConfig.set (report);

        // The record passed by reference changes once the call has returned.
        onLinkThread ([&]
        {
            page.recvConfig (report);
            // If the update read the caller's object later, it would see 7 and select Low (3)
            // instead of Medium.
            report.field[ConfigField::brightness] = 7;
        });
        EXPECT_EQ (page.brightnessCombo.getSelectedId(), 0);  // nothing touched on the link thread

        settle();
        // Medium (id 2) stands for the 3 passed in, not the 7 written afterwards.
        EXPECT_EQ (page.brightnessCombo.getSelectedId(), 2);
        EXPECT_EQ (sentSince(), Sent {});
    }

    // An update posted by a page that is then destroyed must, when the queue runs, neither reach
    // the gone page nor send anything.
    TEST_F (DeviceSettingsTest, AnUpdatePostedBeforeThePagesEndDoesNothing)
    {
        auto other = std::make_unique<MainComponent> (quietLink());
        RKConfig report;
        report.field[ConfigField::brightness] = 7;
        // The update is posted while the page is alive; it reaches the message queue only through
        // this call.
        onLinkThread ([&] { other->recvConfig (report); });

        other.reset();
        // The posted update runs now, after the page is gone.
        settle();
        EXPECT_EQ (sentSince(), Sent {});
    }
}
