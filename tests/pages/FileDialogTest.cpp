/*
 * Checks which folder the three file dialogs start in. Each test points HOME at a fresh temporary
 * folder and swaps the page's chooser launcher for one that only records the folder each request
 * names, so no dialog opens. The expected start is the Documents child when it is a real folder,
 * and the home folder itself otherwise. The fixture keeps the previous HOME and puts it back, or
 * unsets it, when the test ends.
 */
#include "PageTestSupport.h"

#include <cstdlib>

namespace
{
    // A home folder of its own, given to JUCE through HOME for the test's duration.
    class FileDialogTest : public PageTest
    {
    protected:
        void SetUp() override
        {
            PageTest::SetUp();
            // HOME is read before it is overwritten so that TearDown can restore it.
            if (const char* home = std::getenv ("HOME"))
                previousHome = home;
            home = uniqueTempFolder ("tarvex-home-");
            ASSERT_TRUE (home.createDirectory());
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            // An unset or empty HOME before the test is unset again rather than left naming the
            // deleted folder.
            if (previousHome.empty())
                ::unsetenv ("HOME");
            else
                ::setenv ("HOME", previousHome.c_str(), 1);
            // HOME is restored before the folder goes, so nothing later in the process resolves
            // home to a missing path.
            home.deleteRecursively();
            PageTest::TearDown();
        }

        // The folders that the three dialogs start in.
        std::vector<juce::File> startFolders()
        {
            std::vector<juce::File> folders;
            // The replacement records the request's folder and never calls the done callback. The
            // test expects exactly one request from each of the three calls below, in their order.
            page.launchChooser = [&] (juce::FileChooser&, const MainComponent::ChooserRequest& request, MainComponent::ChooserDone)
            {
                folders.push_back (request.folder);
            };
            page.saveConfig();
            page.loadConfig();
            page.upgradeLooper();
            return folders;
        }

        std::string previousHome;
        juce::File home;
        MainComponent page { quietLink() };
    };

    TEST_F (FileDialogTest, TheDialogsStartInDocumentsWhereItExistsAndElseAtHome)
    {
        EXPECT_EQ (startFolders(), std::vector<juce::File> (3, home));

        // A file called Documents is no folder to start in either.
        ASSERT_TRUE (home.getChildFile ("Documents").create());
        EXPECT_EQ (startFolders(), std::vector<juce::File> (3, home));

        ASSERT_TRUE (home.getChildFile ("Documents").deleteFile());
        ASSERT_TRUE (home.getChildFile ("Documents").createDirectory());
        // Only a real folder named Documents moves all three dialogs off the home folder.
        EXPECT_EQ (startFolders(), std::vector<juce::File> (3, home.getChildFile ("Documents")));
    }
}
