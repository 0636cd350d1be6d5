/*
 * Tests the upgrade-file flow of MainComponent: a click on the upgrade button, which asks for a
 * file chooser, and loadUpgradeImageFrom, which reads a chosen file into the shared upgrade image
 * or refuses it. The fixture swaps the page's launchChooser for a recorder, so each request and
 * the callback the page expects when the dialog closes are kept in launches, where a test can
 * inspect them or call the callback itself instead of opening a dialog. Each test works in a fresh
 * temporary folder that SetUp creates and TearDown deletes. The tests then read the shared link
 * state (upgradeImage, upgradeLength, upgradeViaMidi, useNetwork) and rkmidi.upgradePos, and check
 * any refusal through the lines ToldUser captures.
 */
#include "../midi/FakeMidiDevices.h"
#include "PageTestSupport.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<unsigned char>;

    // n bytes that differ from their neighbours, so a shifted or cut copy shows.
    Bytes patterned (size_t n)
    {
        // Byte i is (i*7 + i/251) mod 256, so neighbours differ by 7, or by 8 where i/251 steps
        // up, and never repeat: byte 0 is 0, byte 1 is 7, byte 250 is 214 and byte 251 is 1758 mod
        // 256 = 222.
        Bytes b (n);
        for (size_t i = 0; i < n; ++i)
            b[i] = (unsigned char) ((i * 7 + i / 251) % 256);
        return b;
    }

    Bytes currentImage()
    {
        // The snapshot is null while no image is stored; the empty vector then stands in, so every
        // test can compare images with ==.
        const auto image = upgradeImage.snapshot();
        return image != nullptr ? *image : Bytes {};
    }

    class FirmwareChoiceTest : public PageTest
    {
    protected:
        // One recorded request: the chooser object the page made, what it asked for, and the
        // completion the page wants called with that chooser.
        struct Launch
        {
            juce::FileChooser* chooser;
            MainComponent::ChooserRequest request;
            MainComponent::ChooserDone done;
        };

        void SetUp() override
        {
            PageTest::SetUp();
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            folder.deleteRecursively();
            PageTest::TearDown();
        }

        // Records each chooser instead of opening a dialog.
        void recordChoosers (MainComponent& page)
        {
            // The recorder keeps the callback instead of running it, so nothing reaches
            // loadUpgradeImageFrom until a test calls done itself.
            page.launchChooser = [this] (juce::FileChooser& chooser, const MainComponent::ChooserRequest& request,
                                         MainComponent::ChooserDone done)
            {
                launches.push_back ({ &chooser, request, std::move (done) });
            };
        }

        void click (MainComponent& page)
        {
            page.upgradeButton.triggerClick();
            settle();
        }

        juce::File fileWith (const juce::String& name, const Bytes& bytes)
        {
            auto file = folder.getChildFile (name);
            // writeBytes takes a std::string, so the bytes are copied into one of the same length,
            // zero bytes included.
            writeBytes (file, std::string (bytes.begin(), bytes.end()));
            return file;
        }

        juce::File folder = uniqueTempFolder ("tarvex-firmware-test-");
        std::vector<Launch> launches;
    };

    // Each case sets the transport, clicks, and checks that the request's pattern follows it and
    // that the click chose the upload's transport: *.syx and MIDI without the network, *.bin and
    // not MIDI with it. upgradeLength stays 0 because a click only asks for a file.
    TEST_F (FirmwareChoiceTest, TheTransportInUseDecidesThePatternAndTheUploadsTransport)
    {
        struct Case
        {
            bool network;
            bool viaMidiBefore;
            const char* pattern;
            bool viaMidiAfter;
        };

        const Case cases[] = {
            { false, false, "*.syx", true },
            { true, true, "*.bin", false },
        };

        MainComponent page (quietLink());
        recordChoosers (page);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.pattern);
            // Cleared per case, so exactly one launch means this click made exactly one chooser.
            launches.clear();
            useNetwork = c.network;
            upgradeViaMidi = c.viaMidiBefore;

            click (page);

            ASSERT_EQ (launches.size(), 1u);
            const auto& request = launches[0].request;
            EXPECT_EQ (request.title, "Upgrade File");
            EXPECT_EQ (request.folder, MainComponent::chooserStartFolder());
            EXPECT_EQ (request.pattern, c.pattern);
            EXPECT_EQ (request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
            // Pins the numeric value of openMode | canSelectFiles as well as its spelling.
            EXPECT_EQ (request.flags, 5);
            // The page keeps the chooser it launched in fileChooser; the recorded pointer must be
            // that same object.
            EXPECT_EQ (page.fileChooser.get(), launches[0].chooser);
            EXPECT_EQ (upgradeViaMidi, c.viaMidiAfter);
            EXPECT_EQ (upgradeLength, 0);
        }
    }

    TEST_F (FirmwareChoiceTest, ACancelledDialogChangesNothingAndItsChooserStaysUntilTheNextClick)
    {
        MainComponent page (quietLink());
        ToldUser told (page);
        recordChoosers (page);
        const Bytes old { 1, 2, 3 };
        upgradeImage.store (old);

        click (page);
        ASSERT_EQ (launches.size(), 1u);

        // A dialog closed without a choice hands over the empty file.
        launches[0].done (*launches[0].chooser);
        EXPECT_EQ (upgradeLength, 0);
        EXPECT_EQ (currentImage(), old);
        EXPECT_TRUE (upgradeViaMidi);
        EXPECT_EQ (told.take(), std::vector<std::string> {});
        // The chooser outlives its own dialog; only the next click replaces it.
        EXPECT_EQ (page.fileChooser.get(), launches[0].chooser);

        click (page);
        ASSERT_EQ (launches.size(), 2u);
        // The second click makes a new chooser object, and fileChooser moves to it.
        EXPECT_NE (launches[1].chooser, launches[0].chooser);
        EXPECT_EQ (page.fileChooser.get(), launches[1].chooser);
    }

    TEST_F (FirmwareChoiceTest, AnImageIsTakenWholeOrNotAtAll)
    {
        // big is 1000001 patterned bytes and limit its first 1000000, so the two differ only by
        // the one byte past the limit.
        const auto big = patterned (1000001);
        const Bytes limit (big.begin(), big.begin() + 1000000);
        const Bytes seven { 0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7 };

        struct Case
        {
            const char* what;
            std::function<juce::File()> file;
            Bytes image;       // empty: nothing taken
            const char* told;  // why not, as the user reads it
        };

        // Only the first two cases are taken; each refusal names the file and the reason, and the
        // cancelled dialog's empty file is refused in silence.
        const Case cases[] = {
            { "seven bytes", [&] { return fileWith ("small.syx", seven); }, seven, "" },
            { "exactly the limit", [&] { return fileWith ("limit.bin", limit); }, limit, "" },
            { "one byte more than the limit", [&] { return fileWith ("big.bin", big); }, {},
              "big.bin was not taken: it is larger than 1000000 bytes, the most an image may hold." },
            { "an empty file", [&] { return fileWith ("empty.syx", {}); }, {}, "empty.syx was not taken: it is empty." },
            { "a missing file", [&] { return folder.getChildFile ("missing.syx"); }, {},
              "missing.syx was not taken: it does not exist." },
            { "a folder", [&] { return folder.getChildFile ("sub.syx"); }, {}, "sub.syx was not taken: it is not a regular file." },
            { "a cancelled dialog's empty file", [] { return juce::File(); }, {}, "" },
        };
        // The folder case needs sub.syx to exist as a directory before the loop, while missing.syx
        // is never created.
        ASSERT_TRUE (folder.getChildFile ("sub.syx").createDirectory());

        MainComponent page (quietLink());
        ToldUser told (page);
        const Bytes old { 9, 9, 9 };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Every case starts from the same state: old stored, upgradeLength as resetLinkState
            // leaves it, and upgradePos at 6, so a taken image shows as its own bytes, its length
            // and position 0, and a refusal as old, 0 and 6.
            resetLinkState();
            upgradeImage.store (old);
            page.rkmidi.upgradePos = 6;  // left over from an earlier MIDI upload

            // c.file() writes its file only now, inside the loop, so each case sees just the files
            // made so far.
            const bool taken = page.loadUpgradeImageFrom (c.file());

            EXPECT_EQ (taken, ! c.image.empty());
            EXPECT_EQ (upgradeLength, (int) c.image.size());
            EXPECT_TRUE (currentImage() == (c.image.empty() ? old : c.image));
            EXPECT_EQ (page.rkmidi.upgradePos, c.image.empty() ? 6 : 0);

            const auto lines = told.take();
            // An empty expected text means the page must tell the user nothing at all.
            if (std::string (c.told).empty())
            {
                EXPECT_EQ (lines, std::vector<std::string> {});
            }
            else
            {
                ASSERT_EQ (lines.size(), 1u);
                // The line reads "Upgrade: " followed by the file's full path and the reason.
                EXPECT_EQ (lines[0], "Upgrade: " + folder.getFullPathName().toStdString() + "/" + c.told);
            }
        }
    }

    TEST_F (FirmwareChoiceTest, AChoiceWhileAnUploadIsPendingIsRefused)
    {
        MainComponent page (quietLink());
        ToldUser told (page);
        recordChoosers (page);
        const Bytes first { 0xF0, 0x01, 0xF7 };
        const auto second = fileWith ("second.bin", { 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7 });

        upgradeViaMidi = true;
        // upgradeLength is left at 3, which marks an upload as under way.
        storeUpgradeImage (first);
        page.rkmidi.upgradePos = 3;

        // The click still opens a chooser, for the transport in use, but leaves the upload's
        // transport alone; what is chosen is refused.
        useNetwork = true;
        click (page);
        ASSERT_EQ (launches.size(), 1u);
        EXPECT_EQ (launches[0].request.pattern, "*.bin");
        EXPECT_TRUE (upgradeViaMidi);

        // Refused without touching the image, the length or the MIDI position.
        EXPECT_FALSE (page.loadUpgradeImageFrom (second));
        EXPECT_EQ (currentImage(), first);
        EXPECT_EQ (upgradeLength, 3);
        EXPECT_EQ (page.rkmidi.upgradePos, 3);
        const auto lines = told.take();
        ASSERT_EQ (lines.size(), 1u);
        EXPECT_EQ (lines[0], "Upgrade: " + second.getFullPathName().toStdString()
                                 + " was not taken: an upgrade is already under way. Choose the file again once it has ended.");

        // Once the transport has finished, a click and a choice work again.
        upgradeLength = 0;
        click (page);
        // With the network in use, this click now sets the upload's transport, turning MIDI off.
        EXPECT_FALSE (upgradeViaMidi);
        EXPECT_TRUE (page.loadUpgradeImageFrom (second));
        EXPECT_EQ (upgradeLength, 6);
        EXPECT_EQ (currentImage(), (Bytes { 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7 }));
        EXPECT_EQ (told.take(), std::vector<std::string> {});
    }

    TEST_F (FirmwareChoiceTest, AnImageChosenAfterAnInterruptedMidiUploadStreamsFromItsFirstByte)
    {
        // A fake MIDI world with one output gives the MIDI upload somewhere to send; takeSent
        // returns each sent message as hex text.
        auto world = std::make_shared<FakeMidiWorld>();
        world->addOutput ("Looper", "looper-out");
        auto options = quietLink();
        options.makeMidiDevices = [world] { return std::make_unique<FakeMidiDevices> (world); };
        MainComponent page (options);
        recordChoosers (page);

        click (page);
        ASSERT_TRUE (upgradeViaMidi);
        ASSERT_TRUE (page.loadUpgradeImageFrom (fileWith ("first.syx", hexBytes ("F0 01 F7 F0 02 F7 F0 03 F7"))));

        // Two ticks send the first two messages of the image, leaving the third unsent.
        page.timerCallback();
        page.timerCallback();
        EXPECT_EQ (world->takeSent(), (std::vector<std::string> { "F0 01 F7", "F0 02 F7" }));

        // A network transfer sent the rest of the image meanwhile and ended the upload,
        // leaving the MIDI position where the stream stopped.
        upgradeLength = 0;
        // Six bytes, the two messages already sent, is where the MIDI stream stopped.
        ASSERT_EQ (page.rkmidi.upgradePos, 6);

        click (page);
        ASSERT_TRUE (page.loadUpgradeImageFrom (fileWith ("second.syx", hexBytes ("F0 0A F7 F0 0B 0C F7"))));

        // Three ticks: two for the second image's messages and one that finds the image ended and
        // clears upgradeLength. A stream that resumed at byte 6 would send a cut message instead.
        for (int i = 0; i < 3; ++i)
            page.timerCallback();
        EXPECT_EQ (world->takeSent(), (std::vector<std::string> { "F0 0A F7", "F0 0B 0C F7" }));
        EXPECT_EQ (upgradeLength, 0);
    }

    TEST_F (FirmwareChoiceTest, AFifoIsNeitherOpenedNorWaitedOn)
    {
        const auto fifo = folder.getChildFile ("image.syx");
        // A named pipe with no writer: opening it for reading would block until one appears.
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        MainComponent page (quietLink());
        ToldUser told (page);
        // Starts true, so a call that never returned a refusal cannot pass.
        bool taken = true;
        runReleasingFifo (fifo, [&] { taken = page.loadUpgradeImageFrom (fifo); });

        // A reader that waited would have been handed two bytes, and taken them.
        EXPECT_FALSE (taken);
        EXPECT_EQ (upgradeLength, 0);
        const auto lines = told.take();
        ASSERT_EQ (lines.size(), 1u);
        EXPECT_TRUE (contains (lines[0], "image.syx was not taken: it is not a regular file.")) << lines[0];
    }
}
