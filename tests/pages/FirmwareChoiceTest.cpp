#include "../midi/FakeMidiDevices.h"
#include "PageTestSupport.h"
#include "UpgradeImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<unsigned char>;

    // n bytes that differ from their neighbours, so a shifted or cut copy shows.
    Bytes patterned (size_t n)
    {
        Bytes b (n);
        for (size_t i = 0; i < n; ++i)
            b[i] = (unsigned char) ((i * 7 + i / 251) % 256);
        return b;
    }

    Bytes currentImage()
    {
        const auto image = upgradeImage.snapshot();
        return image != nullptr ? *image : Bytes {};
    }

    class FirmwareChoiceTest : public PageTest
    {
    protected:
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
            EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            return file;
        }

        // A name of its own: ctest runs the cases as parallel processes.
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tarvex-firmware-test-" + juce::Uuid().toString());
        std::vector<Launch> launches;
    };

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
            launches.clear();
            useNetwork = c.network;
            upgradeViaMidi = c.viaMidiBefore;

            click (page);

            ASSERT_EQ (launches.size(), 1u);
            const auto& request = launches[0].request;
            EXPECT_EQ (request.title, "Upgrade File");
            EXPECT_EQ (request.folder, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
            EXPECT_EQ (request.pattern, c.pattern);
            EXPECT_EQ (request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
            EXPECT_EQ (request.flags, 5);
            EXPECT_EQ (page.fileChooser.get(), launches[0].chooser);
            EXPECT_EQ (upgradeViaMidi, c.viaMidiAfter);
            EXPECT_EQ (upgradeLength, 0);
        }
    }

    TEST_F (FirmwareChoiceTest, ACancelledDialogChangesNothingAndItsChooserStaysUntilTheNextClick)
    {
        MainComponent page (quietLink());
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
        EXPECT_EQ (page.fileChooser.get(), launches[0].chooser);

        click (page);
        ASSERT_EQ (launches.size(), 2u);
        EXPECT_NE (launches[1].chooser, launches[0].chooser);
        EXPECT_EQ (page.fileChooser.get(), launches[1].chooser);
    }

    TEST_F (FirmwareChoiceTest, TheChosenFilesFirstBytesBecomeThePendingImage)
    {
        const auto big = patterned (1300000);
        const Bytes seven { 0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7 };

        struct Case
        {
            const char* what;
            std::function<juce::File()> file;
            Bytes image;  // empty: nothing taken
        };

        const Case cases[] = {
            { "seven bytes", [&] { return fileWith ("small.syx", seven); }, seven },
            { "exactly the limit", [&] { return fileWith ("limit.bin", Bytes (big.begin(), big.begin() + 1000000)); },
              Bytes (big.begin(), big.begin() + 1000000) },
            { "longer than the limit: cut", [&] { return fileWith ("big.bin", big); }, Bytes (big.begin(), big.begin() + 1000000) },
            { "an empty file", [&] { return fileWith ("empty.syx", {}); }, {} },
            { "a missing file", [&] { return folder.getChildFile ("missing.syx"); }, {} },
            { "a folder", [&] { return folder; }, {} },
            { "a cancelled dialog's empty file", [] { return juce::File(); }, {} },
        };

        MainComponent page (quietLink());
        const Bytes old { 9, 9, 9 };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            resetLinkState();
            upgradeImage.store (old);
            page.rkmidi.upgradePos = 6;  // left over from an earlier MIDI upload

            const bool taken = page.loadUpgradeImageFrom (c.file());

            EXPECT_EQ (taken, ! c.image.empty());
            EXPECT_EQ (upgradeLength, (int) c.image.size());
            EXPECT_TRUE (currentImage() == (c.image.empty() ? old : c.image));
            EXPECT_EQ (page.rkmidi.upgradePos, c.image.empty() ? 6 : 0);
        }
    }

    TEST_F (FirmwareChoiceTest, AChoiceWhileAnUploadIsPendingIsRefused)
    {
        MainComponent page (quietLink());
        recordChoosers (page);
        const Bytes first { 0xF0, 0x01, 0xF7 };
        const auto second = fileWith ("second.bin", { 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7 });

        upgradeViaMidi = true;
        storeUpgradeImage (first);
        page.rkmidi.upgradePos = 3;

        // The click still opens a chooser, for the transport in use, but leaves the upload's
        // transport alone; what is chosen is refused.
        useNetwork = true;
        click (page);
        ASSERT_EQ (launches.size(), 1u);
        EXPECT_EQ (launches[0].request.pattern, "*.bin");
        EXPECT_TRUE (upgradeViaMidi);

        EXPECT_FALSE (page.loadUpgradeImageFrom (second));
        EXPECT_EQ (currentImage(), first);
        EXPECT_EQ (upgradeLength, 3);
        EXPECT_EQ (page.rkmidi.upgradePos, 3);

        // Once the transport has finished, a click and a choice work again.
        upgradeLength = 0;
        click (page);
        EXPECT_FALSE (upgradeViaMidi);
        EXPECT_TRUE (page.loadUpgradeImageFrom (second));
        EXPECT_EQ (upgradeLength, 6);
        EXPECT_EQ (currentImage(), (Bytes { 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7 }));
    }

    TEST_F (FirmwareChoiceTest, AnImageChosenAfterAnInterruptedMidiUploadStreamsFromItsFirstByte)
    {
        auto world = std::make_shared<FakeMidiWorld>();
        world->addOutput ("Looper", "looper-out");
        auto options = quietLink();
        options.makeMidiDevices = [world] { return std::make_unique<FakeMidiDevices> (world); };
        MainComponent page (options);
        recordChoosers (page);

        click (page);
        ASSERT_TRUE (upgradeViaMidi);
        ASSERT_TRUE (page.loadUpgradeImageFrom (fileWith ("first.syx", hexBytes ("F0 01 F7 F0 02 F7 F0 03 F7"))));

        page.timerCallback();
        page.timerCallback();
        EXPECT_EQ (world->takeSent(), (std::vector<std::string> { "F0 01 F7", "F0 02 F7" }));

        // A network transfer sent the rest of the image meanwhile and ended the upload,
        // leaving the MIDI position where the stream stopped.
        upgradeLength = 0;
        ASSERT_EQ (page.rkmidi.upgradePos, 6);

        click (page);
        ASSERT_TRUE (page.loadUpgradeImageFrom (fileWith ("second.syx", hexBytes ("F0 0A F7 F0 0B 0C F7"))));

        for (int i = 0; i < 3; ++i)
            page.timerCallback();
        EXPECT_EQ (world->takeSent(), (std::vector<std::string> { "F0 0A F7", "F0 0B 0C F7" }));
        EXPECT_EQ (upgradeLength, 0);
    }

    TEST_F (FirmwareChoiceTest, AFifoIsNeitherOpenedNorWaitedOn)
    {
        const auto fifo = folder.getChildFile ("image.syx");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        // Opening a FIFO for reading blocks until a writer comes; the reader gets its own
        // thread so that a regression cannot hang the test.
        std::atomic<bool> returned { false };
        Bytes read;
        std::thread reader ([&]
        {
            read = readUpgradeImageFile (fifo);
            returned = true;
        });

        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (! returned && juce::Time::getMillisecondCounter() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const bool returnedWithoutWriter = returned;

        // A reader stuck in open() or read() gets these bytes and would return them.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
        {
            const unsigned char bytes[] = { 0xF0, 0x01, 0xF7 };
            EXPECT_EQ (::write (writer, bytes, sizeof (bytes)), (ssize_t) sizeof (bytes));
            ::close (writer);
        }
        reader.join();

        EXPECT_TRUE (read.empty());

        MainComponent page (quietLink());
        if (returnedWithoutWriter)
        {
            EXPECT_FALSE (page.loadUpgradeImageFrom (fifo));
        }
        EXPECT_EQ (upgradeLength, 0);
    }
}
