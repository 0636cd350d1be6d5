/*
 * Tests how a file's new content is saved on Linux through replaceFileContent,
 * replaceEntryInPlace, whyNotWritable and rewriteInPlace. A symbolic link is followed from the
 * folder that holds it. Loops, dead ends and folders are refused and leave every folder as it was,
 * and an entry swapped after it was checked is never written. A normal save renames a new file
 * over the old one, so the inode changes, and owner, group, mode, ACL and attributes carry over.
 * When the new file could not get these, or when hard links or a read-only folder are involved,
 * the old inode is rewritten in place. A failed in-place write puts the old content back, and
 * FailingCalls makes each rewrite step fail on demand.
 */
#include "FileDescriptor.h"
#include "FileReplace.h"
#include "FileRewrite.h"
#include "FileTestSupport.h"
#include "SavePath.h"
#include "WriteAccess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
    using Names = std::vector<std::string>;

    // The load's success is not checked, so a file that cannot be read shows up as a content
    // mismatch.
    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data.toString().toStdString();
    }

    // FileOutputStream opens an existing file at its end. Moving to the start and cutting the rest
    // off leaves exactly bytes in the same inode, so links and hard links to it are kept.
    void writeFile (const juce::File& file, const std::string& bytes)
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
    }

    // ::stat follows links. A failure is reported as a test failure and returns the zeroed struct.
    struct stat statOf (const juce::File& file)
    {
        struct stat info {};
        EXPECT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFullPathName();
        return info;
    }

    // The target is stored exactly as given, and a relative target is resolved from the link's own
    // folder.
    void link (const juce::File& link, const std::string& target)
    {
        ASSERT_EQ (::symlink (target.c_str(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
    }

    // Each save is compared byte for byte against this, CRLF line ends included.
    const std::string newContent = "{\r\n  \"MIDIButtons\": {\r\n  }\r\n}";

    // What another user who may write the folder does between a look and a write: moves
    // config.json away and puts other.json in its place.
    void swapForOtherFile (const juce::File& folder)
    {
        // Afterwards the name config.json holds another inode, and the file that was looked at
        // lives on as moved.json.
        ASSERT_TRUE (folder.getChildFile ("config.json").moveFileTo (folder.getChildFile ("moved.json")));
        ASSERT_TRUE (folder.getChildFile ("other.json").moveFileTo (folder.getChildFile ("config.json")));
    }

    // An extended attribute's value; none when the file has no such attribute.
    std::optional<std::string> attributeOf (const juce::File& file, const char* name)
    {
        // A value longer than the buffer makes getxattr fail, which reads as no attribute. Every
        // value used here is far shorter.
        char value[1024];
        const auto n = ::getxattr (file.getFullPathName().toRawUTF8(), name, value, sizeof value);
        return n < 0 ? std::nullopt : std::optional<std::string> (std::string (value, (size_t) n));
    }

    bool setAttribute (const juce::File& file, const char* name, const std::string& value)
    {
        // With flags 0, the attribute is created or replaced.
        const bool set = ::setxattr (file.getFullPathName().toRawUTF8(), name, value.data(), value.size(), 0) == 0;
        EXPECT_TRUE (set) << name << ": " << std::strerror (errno);
        return set;
    }

    // An ACL as the system stores it in an attribute: version 2, then for each entry in tag
    // order its tag, permissions and id, little-endian.
    struct AclEntry { uint16_t tag, permissions; uint32_t id; };
    enum : uint16_t { aclUserObj = 0x01, aclUser = 0x02, aclGroupObj = 0x04, aclMask = 0x10, aclOther = 0x20 };
    // The id written for entries that name no particular user or group.
    constexpr uint32_t noId = 0xFFFFFFFF;

    // The entries are written in the order given, so the caller supplies them in tag order. Five
    // entries make 4 + 5 × 8 = 44 bytes.
    std::string aclBytes (std::initializer_list<AclEntry> entries)
    {
        std::string bytes;
        // The value is written low byte first, so put (2, 4) gives the bytes 02 00 00 00.
        const auto put = [&] (uint32_t v, int size)
        {
            for (int i = 0; i < size; ++i)
                bytes += (char) ((v >> (8 * i)) & 0xFF);
        };
        put (2, 4);
        for (const auto& e : entries)
        {
            put (e.tag, 2);
            put (e.permissions, 2);
            put (e.id, 4);
        }
        return bytes;
    }

    FileReplace replace (const juce::File& file, const std::string& bytes = newContent)
    {
        return replaceFileContent (file, bytes.data(), bytes.size());
    }

    class FileReplaceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A new random name per test keeps runs from sharing or reusing a folder.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvex-replace-" + juce::Uuid().toString());
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            // The small disk is released before the folder that holds it is deleted.
            disk.reset();
            // A read-only folder left by a test could not be emptied.
            for (const auto& sub : folder.findChildFiles (juce::File::findDirectories, true, "*"))
                ::chmod (sub.getFullPathName().toRawUTF8(), 0755);
            folder.deleteRecursively();
        }

        juce::File at (const char* path) const { return folder.getChildFile (path); }

        juce::File folder;
        std::unique_ptr<SmallDisk> disk;
    };

    //==============================================================================
    TEST_F (FileReplaceTest, ALinkIsFollowedFromTheFolderThatHoldsIt)
    {
        // rw/lsub leads to phys/sub, where l.json leads one folder up from phys/sub: to
        // phys/real.json, not to rw/real.json, which the path as typed would suggest.
        for (const char* f : { "rw", "phys", "phys/sub", "other" })
            ASSERT_TRUE (at (f).createDirectory());
        link (at ("rw/lsub"), "../phys/sub");
        link (at ("phys/sub/l.json"), "../real.json");
        // An absolute target is followed the same way, wherever the link sits.
        link (at ("phys/sub/abs.json"), at ("other/target.json").getFullPathName().toStdString());
        // There are three hops: hop.json to rw/lsub/l.json, lsub to phys/sub, then l.json to
        // phys/real.json.
        link (at ("other/hop.json"), "../rw/lsub/l.json");
        link (at ("rw/dots.json"), "lsub/../real.json");
        const std::vector<std::string> files { "rw/real.json", "phys/real.json", "other/target.json" };
        for (const auto& f : files)
            writeFile (at (f.c_str()), "old " + f);

        struct Case { const char* chosen; std::string target; };
        const Case cases[] = {
            { "rw/lsub/l.json", "phys/real.json" },
            { "rw/lsub/abs.json", "other/target.json" },
            { "other/hop.json", "phys/real.json" },
            // "lsub/.." from rw is phys: the kernel goes through the link, not back out of it.
            { "rw/dots.json", "phys/real.json" },
            { "rw/real.json", "rw/real.json" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.chosen);
            // Every case starts from the same old contents, so only its target may differ
            // afterwards.
            for (const auto& f : files)
                writeFile (at (f.c_str()), "old " + f);

            const auto result = replace (at (c.chosen));
            EXPECT_EQ (result.outcome, FileReplace::Outcome::replaced) << result.why;

            for (const auto& f : files)
                EXPECT_EQ (bytesOf (at (f.c_str())), f == c.target ? newContent : "old " + f) << f;
            // The save writes through to the target and never puts a regular file where a link
            // was.
            for (const char* l : { "rw/lsub", "phys/sub/l.json", "phys/sub/abs.json", "other/hop.json", "rw/dots.json" })
                EXPECT_TRUE (at (l).isSymbolicLink()) << l;
        }

        // Across all five saves, no temporary or extra entry is left in any folder.
        EXPECT_EQ (namesIn (at ("rw")), (Names { "dots.json", "lsub", "real.json" }));
        EXPECT_EQ (namesIn (at ("phys")), (Names { "real.json", "sub" }));
        EXPECT_EQ (namesIn (at ("phys/sub")), (Names { "abs.json", "l.json" }));
        EXPECT_EQ (namesIn (at ("other")), (Names { "hop.json", "target.json" }));
    }

    TEST_F (FileReplaceTest, ALoopOrAChainThatEndsNowhereIsRefused)
    {
        ASSERT_TRUE (at ("sub").createDirectory());
        // a.json leads to b.json, which leads back through sub/.. to a.json, forming a loop of
        // two.
        link (at ("a.json"), "b.json");
        link (at ("b.json"), "sub/../a.json");
        link (at ("self.json"), "self.json");
        link (at ("dangling.json"), "sub/missing.json");
        link (at ("into-nothing.json"), "missing/x.json");
        // A link to itself used as a folder, so following a path through it never ends.
        link (at ("folder-loop"), "folder-loop");

        // Forty links in a row are followed, as by the kernel; one more is a loop to it.
        writeFile (at ("end.json"), "old");
        // chainN reaches end.json through N + 1 links. chain39 therefore takes forty and chain40
        // takes forty-one.
        link (at ("chain0.json"), "end.json");
        for (int i = 1; i <= 40; ++i)
            link (at (("chain" + std::to_string (i) + ".json").c_str()), "chain" + std::to_string (i - 1) + ".json");

        struct Case { const char* chosen; std::string why; };
        const Case cases[] = {
            { "a.json", "its symbolic links form a loop" },
            { "self.json", "its symbolic links form a loop" },
            { "chain40.json", "its symbolic links form a loop" },
            { "folder-loop/x.json", "its symbolic links form a loop" },
            { "dangling.json", "its symbolic link points to a file that does not exist" },
            { "into-nothing.json", "its symbolic link points into a folder that does not exist" },
            { "missing/x.json", "its folder does not exist" },
            { "end.json/x.json", "its folder does not exist" },
            { "sub", "it is a folder" },
        };

        // Each refusal must leave the folder's names as they were, with nothing half-created left
        // behind.
        const auto before = namesIn (folder);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.chosen);
            const auto result = replace (at (c.chosen));
            EXPECT_EQ (result.outcome, FileReplace::Outcome::unchanged);
            EXPECT_EQ (result.why.toStdString(), c.why);
            EXPECT_EQ (namesIn (folder), before);
            // sub stays empty too, since a.json's chain passes through it and "sub" itself is one
            // of the cases.
            EXPECT_EQ (namesIn (at ("sub")), Names {});
        }
        EXPECT_EQ (bytesOf (at ("end.json")), "old");

        // chain39, at exactly forty links, is still followed, and end.json gets the new content.
        EXPECT_EQ (replace (at ("chain39.json")).outcome, FileReplace::Outcome::replaced);
        EXPECT_EQ (bytesOf (at ("end.json")), newContent);
        EXPECT_EQ (namesIn (folder), before);
    }

    TEST_F (FileReplaceTest, ALinkTheSystemWillNotFollowIsRefused)
    {
        // No program may follow a link on a file system mounted nosymfollow; nor may a save.
        disk = std::make_unique<SmallDisk> (at ("nosymfollow"), "1m", MS_NOSYMFOLLOW);
        // Where no small disk could be mounted, where is the default File, and the test returns
        // early when makeCaseFolder fails.
        const auto where = disk->mounted ? juce::File (disk->path) : juce::File();
        if (! makeCaseFolder (where))
            return;
        const auto real = where.getChildFile ("real.json");
        const auto sub = where.getChildFile ("sub");
        writeFile (real, "old");
        ASSERT_TRUE (sub.createDirectory());
        link (where.getChildFile ("link.json"), "real.json");
        link (where.getChildFile ("sub-link"), "sub");
        const auto before = namesIn (where);

        for (const char* chosen : { "link.json", "sub-link/new.json" })
        {
            SCOPED_TRACE (chosen);
            const auto result = replace (where.getChildFile (chosen));
            EXPECT_EQ (result.outcome, FileReplace::Outcome::unchanged);
            // The reason carries the system's own error text. A link to a folder is refused in the
            // same way as a link to a file.
            EXPECT_EQ (result.why, "the system refuses to follow its path (Too many levels of symbolic links)");
        }
        EXPECT_EQ (bytesOf (real), "old");
        EXPECT_EQ (namesIn (where), before);
        EXPECT_EQ (namesIn (sub), Names {});

        // The file itself, by its own name, is saved as ever.
        EXPECT_EQ (replace (real).outcome, FileReplace::Outcome::replaced);
        EXPECT_EQ (bytesOf (real), newContent);
    }

    TEST_F (FileReplaceTest, TheInPlaceStepWritesOnlyTheFileThatWasChecked)
    {
        // Between the look at config.json and its open for writing, another user who may
        // write the folder swaps the entry: for a link to the saver's private file, or for
        // another file.
        struct Case { const char* what; std::function<void (const juce::File& folder)> swap; bool written; };
        const Case cases[] = {
            { "nothing swapped", [] (const juce::File&) {}, true },
            { "a link to a private file",
              [] (const juce::File& f)
              {
                  ASSERT_TRUE (f.getChildFile ("config.json").moveFileTo (f.getChildFile ("moved.json")));
                  link (f.getChildFile ("config.json"), f.getChildFile ("private.json").getFullPathName().toStdString());
              },
              false },
            { "another file", swapForOtherFile, false },
        };

        int n = 0;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto where = at (("case" + std::to_string (n++)).c_str());
            ASSERT_TRUE (where.createDirectory());
            const std::map<std::string, std::string> old { { "config.json", "old config" }, { "private.json", "private" },
                                                           { "other.json", "other" } };
            for (const auto& [name, bytes] : old)
                writeFile (where.getChildFile (name), bytes);
            // The look happens here, before any swap. replaceEntryInPlace is given this stat and
            // has to match what it opens against it.
            const auto checked = statOf (where.getChildFile ("config.json"));
            c.swap (where);
            // Every entry's content is taken after the swap, so the check below covers moved.json
            // and whatever the link points at.
            const auto contentsBefore = [&]
            {
                std::map<std::string, std::string> all;
                for (const auto& name : namesIn (where))
                    all[name] = bytesOf (where.getChildFile (name));
                return all;
            }();

            // With an O_PATH folder descriptor, the entry is opened by name inside this folder and
            // not through the folder's full path.
            const FileDescriptor dir (::open (where.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_GE (dir.fd, 0);
            const auto result = replaceEntryInPlace (dir.fd, "config.json", checked, newContent.data(), newContent.size());

            if (c.written)
            {
                EXPECT_EQ (result.outcome, FileReplace::Outcome::replaced) << result.why;
                EXPECT_EQ (bytesOf (where.getChildFile ("config.json")), newContent);
                continue;
            }
            EXPECT_EQ (result.outcome, FileReplace::Outcome::unchanged);
            EXPECT_EQ (result.why, "it changed while it was being saved");
            for (const auto& [name, bytes] : contentsBefore)
                EXPECT_EQ (bytesOf (where.getChildFile (name)), bytes) << name;
            // private.json is checked by name as well, since in the link case config.json now
            // points at it.
            EXPECT_EQ (bytesOf (where.getChildFile ("private.json")), "private");
        }
    }

    //==============================================================================
    TEST_F (FileReplaceTest, WithoutFaccessat2TheWriteTestStillJudgesTheFileThatWasChecked)
    {
        // Without the call, the entry is tested by its name in the held folder: a file
        // swapped in after the look is not the file that was checked.
        struct Case { const char* what; int error; bool swapped; };
        const Case cases[] = {
            { "ENOSYS, nothing swapped", ENOSYS, false },
            { "ENOSYS, another file swapped in", ENOSYS, true },
            { "EPERM, nothing swapped", EPERM, false },
            { "EPERM, another file swapped in", EPERM, true },
        };

        int n = 0;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto where = at (("case" + std::to_string (n++)).c_str());
            ASSERT_TRUE (where.createDirectory());
            writeFile (where.getChildFile ("config.json"), "old config");
            writeFile (where.getChildFile ("other.json"), "other");

            // The target is opened before the swap, so it holds the file that was checked.
            const auto target = openSaveTarget (where.getChildFile ("config.json"));
            ASSERT_TRUE (target.ok() && target.exists()) << target.refusal;
            if (c.swapped)
                swapForOtherFile (where);

            juce::String why = "not run";
            // The helper makes faccessat2 fail with the given error, which forces the fallback
            // check. An empty reason means writable.
            ASSERT_TRUE (runWithoutFaccessat2 (c.error, [&] { why = whyNotWritable (target); }));
            EXPECT_EQ (why, c.swapped ? "it changed while it was being saved" : "");
        }
    }

    TEST_F (FileReplaceTest, TheFileKeepsItsOwnerGroupAndMode)
    {
        const auto file = at ("config.json");
        writeFile (file, "old");
        // The file needs an owner other than the test user for the kept owner to show, and only
        // root can give a file away.
        if (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot give a file to another owner here (" << std::strerror (errno) << "); run as root";
        // The set-group-id bit is included, so the mode check below also covers special bits.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 02640), 0);

        const auto before = statOf (file);
        EXPECT_EQ (replace (file).outcome, FileReplace::Outcome::replaced);

        const auto after = statOf (file);
        EXPECT_EQ (after.st_uid, 65534u);
        EXPECT_EQ (after.st_gid, 65534u);
        EXPECT_EQ (after.st_mode & 07777, 02640u);
        EXPECT_NE (after.st_ino, before.st_ino);  // replaced by a rename
        EXPECT_EQ (bytesOf (file), newContent);
        // The temporary file used for the rename is gone.
        EXPECT_EQ (namesIn (folder), Names { "config.json" });
    }

    TEST_F (FileReplaceTest, AFileWhoseOwnerTheNewFileCannotGetIsWrittenInPlace)
    {
        const auto file = at ("config.json");
        // The old content, at 5000 bytes, is longer than the new, so the in-place write must cut
        // off the old end.
        writeFile (file, std::string (5000, 'x'));
        if (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot give a file to another owner here (" << std::strerror (errno) << "); run as root";
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0666), 0);
        const auto before = statOf (file);

        // As a user who may write the file but not give a file away.
        FileReplace result;
        // Without CAP_CHOWN and CAP_FOWNER, a new file cannot be given the old owner, so the save
        // must keep the old inode.
        ASSERT_TRUE (runWithoutCapabilities ({ CAP_CHOWN, CAP_FOWNER }, [&] { result = replace (file); }));

        EXPECT_EQ (result.outcome, FileReplace::Outcome::replaced) << result.why;
        const auto after = statOf (file);
        EXPECT_EQ (after.st_ino, before.st_ino);
        EXPECT_EQ (after.st_uid, 65534u);
        EXPECT_EQ (after.st_gid, 65534u);
        EXPECT_EQ (after.st_mode & 07777, 0666u);
        EXPECT_EQ (bytesOf (file), newContent);  // the longer old content cut off
        EXPECT_EQ (namesIn (folder), Names { "config.json" });
    }

    TEST_F (FileReplaceTest, AFileWithOtherHardLinksStaysOneFile)
    {
        const auto file = at ("config.json");
        const auto other = at ("backup.json");
        writeFile (file, "old");
        ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        const auto before = statOf (file);

        EXPECT_EQ (replace (file).outcome, FileReplace::Outcome::replaced);

        EXPECT_EQ (bytesOf (file), newContent);
        EXPECT_EQ (bytesOf (other), newContent);
        // A rename would leave backup.json on the old inode with the old content. Writing in place
        // keeps both names on one inode with two links.
        EXPECT_EQ (statOf (file).st_ino, before.st_ino);
        EXPECT_EQ (statOf (file).st_nlink, 2u);
        EXPECT_EQ (namesIn (folder), (Names { "backup.json", "config.json" }));
    }

    TEST_F (FileReplaceTest, ItsAclAndAttributesStayAndTheFolderAddsNone)
    {
        // The owner and user 12345 may write, the owning group may only read; the mode's
        // group bits hold the mask, rw. Without the ACL the group could write after a save.
        const auto file = at ("config.json");
        writeFile (file, "old");
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
        // The user, the named user and the mask get rw (6), the owning group gets r (4), and
        // others get nothing.
        const auto acl = aclBytes ({ { aclUserObj, 6, noId }, { aclUser, 6, 12345 }, { aclGroupObj, 4, noId },
                                     { aclMask, 6, noId }, { aclOther, 0, noId } });
        ASSERT_TRUE (setAttribute (file, "system.posix_acl_access", acl));
        ASSERT_TRUE (setAttribute (file, "user.origin", "tarvex test"));
        const auto before = statOf (file);
        // With an ACL, the mode's group bits show the mask, so the 0640 set above reads back as
        // 0660.
        ASSERT_EQ (before.st_mode & 07777, 0660u);

        // A folder whose default ACL would give user 12345 write on every new file in it.
        const auto plain = at ("plain.json");
        writeFile (plain, "old");
        // plain's mode is taken before the folder gets a default ACL, which applies only to files
        // created after it.
        const auto plainMode = statOf (plain).st_mode & 07777;
        ASSERT_TRUE (setAttribute (folder, "system.posix_acl_default", acl));

        for (const auto& f : { file, plain })
        {
            const auto result = replace (f);
            EXPECT_EQ (result.outcome, FileReplace::Outcome::replaced) << result.why;
            EXPECT_EQ (bytesOf (f), newContent);
        }

        const auto after = statOf (file);
        EXPECT_NE (after.st_ino, before.st_ino);  // still replaced by a rename
        EXPECT_EQ (after.st_mode & 07777, 0660u);
        EXPECT_EQ (attributeOf (file, "system.posix_acl_access"), acl);
        EXPECT_EQ (attributeOf (file, "user.origin"), "tarvex test");

        // plain is saved after the default ACL was set, yet it gets no ACL and keeps its mode.
        EXPECT_EQ (attributeOf (plain, "system.posix_acl_access"), std::nullopt);
        EXPECT_EQ (statOf (plain).st_mode & 07777, plainMode);
        EXPECT_EQ (namesIn (folder), (Names { "config.json", "plain.json" }));
    }

    TEST_F (FileReplaceTest, AnAttributeTheNewFileCannotGetSendsTheSaveInPlace)
    {
        // Anyone may read a security attribute; only an administrator may set one.
        const auto file = at ("config.json");
        writeFile (file, "old");
        // The test process can set this attribute because it still has CAP_SYS_ADMIN at this
        // point.
        ASSERT_TRUE (setAttribute (file, "security.tarvex-test", "label"));
        const auto before = statOf (file);

        FileReplace result;
        // Without CAP_SYS_ADMIN, a new file could not be given the attribute, so the save keeps
        // the old inode.
        ASSERT_TRUE (runWithoutCapabilities ({ CAP_SYS_ADMIN }, [&] { result = replace (file); }));

        EXPECT_EQ (result.outcome, FileReplace::Outcome::replaced) << result.why;
        EXPECT_EQ (statOf (file).st_ino, before.st_ino);
        EXPECT_EQ (attributeOf (file, "security.tarvex-test"), "label");
        EXPECT_EQ (bytesOf (file), newContent);
        EXPECT_EQ (namesIn (folder), Names { "config.json" });
    }

    TEST_F (FileReplaceTest, ANameOfUpTo255BytesIsSaved)
    {
        // The longest name a folder takes, new and then replaced.
        const auto name = std::string (250, 'n') + ".json";
        const auto file = folder.getChildFile (name);

        for (int i = 0; i < 2; ++i)
        {
            const auto result = replace (file, newContent + std::to_string (i));
            EXPECT_EQ (result.outcome, FileReplace::Outcome::replaced) << result.why;
            EXPECT_EQ (bytesOf (file), newContent + std::to_string (i));
            // After each pass, the one long name is the only entry left.
            EXPECT_EQ (namesIn (folder), Names { name });
        }
    }

    TEST_F (FileReplaceTest, AWritableFileInAReadOnlyFolderIsWrittenInPlace)
    {
        const auto sub = at ("read-only");
        ASSERT_TRUE (sub.createDirectory());
        const auto file = sub.getChildFile ("config.json");
        writeFile (file, "old");
        // The owner may write the file, which is all an in-place write needs.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0604), 0);
        ASSERT_EQ (::chmod (sub.getFullPathName().toRawUTF8(), 0555), 0);
        const auto before = statOf (file);

        FileReplace existing, fresh;
        // Without these capabilities, even root is held to the modes, so the 0555 folder forbids
        // creating or renaming entries.
        ASSERT_TRUE (runWithoutCapabilities ({ CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }, [&]
        {
            existing = replace (file);
            fresh = replace (sub.getChildFile ("new.json"));
        }));

        EXPECT_EQ (existing.outcome, FileReplace::Outcome::replaced) << existing.why;
        EXPECT_EQ (bytesOf (file), newContent);
        EXPECT_EQ (statOf (file).st_ino, before.st_ino);
        EXPECT_EQ (statOf (file).st_mode & 07777, 0604u);

        EXPECT_EQ (fresh.outcome, FileReplace::Outcome::unchanged);
        // A file that does not exist yet cannot be written in place, so it is refused.
        EXPECT_EQ (fresh.why, "it could not be created in that folder (Permission denied)");
        EXPECT_EQ (namesIn (sub), Names { "config.json" });
    }

    //==============================================================================
    TEST_F (FileReplaceTest, AnInPlaceWriteThatFailsWritesTheOldContentBack)
    {
        // Some 45 KB, like a configuration of every row.
        std::string big;
        // Each line is six spaces, a number, a comma and CRLF, and lines are added until the total
        // reaches 45000 bytes.
        for (int i = 0; big.size() < 45000; ++i)
            big += "      " + std::to_string (i) + ",\r\n";

        struct Case
        {
            const char* what;
            std::function<juce::File()> folderFor;   // empty file: none to be had
            std::string old;
            std::function<FileReplace (const juce::File&)> save;
            std::string why;
        };
        const Case cases[] = {
            { "a file-size limit", [this] { return at ("limited"); }, "old content",
              [&] (const juce::File& file)
              {
                  // Writes beyond 8192 bytes fail with "File too large" while the limit is held.
                  FileSizeLimit limit (8192);
                  EXPECT_TRUE (limit.ok);
                  return replace (file, big);
              },
              "the new content could not be written (File too large)" },
            // Only what was written is written back: the old file's end beyond the limit was
            // never touched, and could not be written again.
            { "an old file beyond a file-size limit", [this] { return at ("beyond"); }, std::string (20000, 'o'),
              [&] (const juce::File& file)
              {
                  FileSizeLimit limit (8192);
                  EXPECT_TRUE (limit.ok);
                  return replace (file, big);
              },
              "the new content could not be written (File too large)" },
            { "a full disk",
              [this]
              {
                  // A 16k disk cannot hold the roughly 45 KB of new content.
                  disk = std::make_unique<SmallDisk> (at ("disk"), "16k");
                  return disk->mounted ? juce::File (disk->path) : juce::File();
              },
              "old content",
              [&] (const juce::File& file) { return replace (file, big); },
              "the new content could not be written (No space left on device)" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto where = c.folderFor();
            // A case whose folder cannot be had is skipped, not failed.
            if (! makeCaseFolder (where))
                continue;
            const auto file = where.getChildFile ("config.json");
            const auto other = where.getChildFile ("other.json");
            writeFile (file, c.old);
            // The second hard link makes the save rewrite the shared inode in place, which is the
            // path being tested.
            ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);

            const auto result = c.save (file);

            EXPECT_EQ (result.outcome, FileReplace::Outcome::restored);
            EXPECT_EQ (result.why.toStdString(), c.why);
            EXPECT_EQ (bytesOf (file), c.old);
            // Two links remain, so the old content went back into the same inode and not into a
            // new file.
            EXPECT_EQ (statOf (file).st_nlink, 2u);
            EXPECT_EQ (namesIn (where), (Names { "config.json", "other.json" }));
        }
    }

    TEST_F (FileReplaceTest, AnOldFileTooLargeToKeepIsNotWrittenInPlace)
    {
        const auto file = at ("big.json");
        const auto other = at ("other.json");
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            // One byte over the limit on copies kept for writing back.
            ASSERT_TRUE (out.writeRepeatedByte ('b', (size_t) maxRewrittenFileBytes + 1));
        }
        // The hard link rules out a rename, which leaves only the in-place rewrite, and that is
        // refused for this size.
        ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);

        const auto result = replace (file);

        EXPECT_EQ (result.outcome, FileReplace::Outcome::unchanged);
        EXPECT_EQ (result.why, "it can only be rewritten in place, and at more than 16 MiB it is too large to keep a copy of first");
        EXPECT_EQ (file.getSize(), maxRewrittenFileBytes + 1);
    }

    //==============================================================================
    // The system's calls, with the ones named failing: by kind, the how-manieth call (from 1).
    class FailingCalls : public RewriteCalls
    {
    public:
        // The numbers of the calls of each kind to fail, counting from 1.
        std::set<int> failingWrites, failingTruncates, failingSyncs;
        bool shortWrites = false;  // every write takes at most 3 bytes

        ssize_t pwrite (int fd, const void* data, size_t size, off_t offset) override
        {
            // The counter moves before the check, so the first call is number 1. A failing call
            // never reaches the system.
            if (failingWrites.count (++writes) != 0)
                return failWith (EIO);
            // With shortWrites, at most 3 bytes go per call, so the rewrite has to loop over
            // partial writes.
            return RewriteCalls::pwrite (fd, data, shortWrites ? std::min<size_t> (size, 3) : size, offset);
        }

        int ftruncate (int fd, off_t size) override
        {
            return failingTruncates.count (++truncates) != 0 ? failWith (EIO) : RewriteCalls::ftruncate (fd, size);
        }

        int fsync (int fd) override
        {
            return failingSyncs.count (++syncs) != 0 ? failWith (EIO) : RewriteCalls::fsync (fd);
        }

    private:
        static int failWith (int error)
        {
            errno = error;
            return -1;
        }

        int writes = 0, truncates = 0, syncs = 0;
    };

    TEST_F (FileReplaceTest, ARewriteInPlaceEndsRewrittenRestoredOrToldNotRestored)
    {
        // The new content is 40 bytes. longOld, at 100 bytes, needs its end cut off, while
        // shortOld, at 3 bytes, is outgrown.
        const std::string longOld (100, 'o');
        const std::string shortOld = "old";
        const std::string content = "the new content, longer than three bytes";
        using O = Rewrite::Outcome;
        // A failed write gives the first reason, and a failed cut or flush gives the second.
        const std::string notWritten = "the new content could not be written (Input/output error)";
        const std::string notStored = "the new content could not be stored (Input/output error)";

        struct Case
        {
            const char* what;
            const std::string& old;
            std::set<int> writes, truncates, syncs;
            bool shortWrites;
            O outcome;
            std::string why;
        };
        // Take "cutting back fails too", with 3-byte writes. Writes 1 and 2 put down 6 bytes and
        // write 3 fails. Write 4 puts "old" back, and cutting the file to 3 bytes is truncate 1,
        // which fails, so the outcome is notRestored. In "writing back fails too", write 1 is the
        // new content and write 2 is the write-back.
        const Case cases[] = {
            { "all well", longOld, {}, {}, {}, false, O::rewritten, "" },
            { "all well in short writes", shortOld, {}, {}, {}, true, O::rewritten, "" },
            { "the first write fails", longOld, { 1 }, {}, {}, false, O::restored, notWritten },
            { "a write fails after short ones", shortOld, { 4 }, {}, {}, true, O::restored, notWritten },
            { "cutting off the old end fails", longOld, {}, { 1 }, {}, false, O::restored, notStored },
            { "the flush fails", longOld, {}, {}, { 1 }, false, O::restored, notStored },
            { "the flush fails after a longer content", shortOld, {}, {}, { 1 }, false, O::restored, notStored },
            { "writing back fails too", longOld, { 1, 2 }, {}, {}, false, O::notRestored, notWritten },
            { "cutting back fails too", shortOld, { 3 }, { 1 }, {}, true, O::notRestored, notWritten },
            { "the second flush fails too", longOld, {}, {}, { 1, 2 }, false, O::notRestored, notStored },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto file = at ("rewrite.json");
            writeFile (file, c.old);
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
            ASSERT_GE (fd, 0);

            FailingCalls calls;
            calls.failingWrites = c.writes;
            calls.failingTruncates = c.truncates;
            calls.failingSyncs = c.syncs;
            calls.shortWrites = c.shortWrites;
            const std::vector<unsigned char> old (c.old.begin(), c.old.end());
            // The old bytes are passed in, so writing back needs no read of the file.
            const auto result = rewriteInPlace (fd, old, content.data(), content.size(), calls);
            ::close (fd);

            EXPECT_EQ (result.outcome, c.outcome);
            EXPECT_EQ (result.why.toStdString(), c.why);
            // restoreError is filled only when the write-back itself failed.
            EXPECT_EQ (result.restoreError.toStdString(), c.outcome == O::notRestored ? "Input/output error" : "");
            // When the write-back failed, no content is promised, so the file is checked only for
            // the other outcomes.
            if (c.outcome != O::notRestored)
            {
                EXPECT_EQ (bytesOf (file), c.outcome == O::rewritten ? content : c.old);
            }
        }
    }
}
