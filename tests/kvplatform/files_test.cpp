/*
 * Exercises the whole-file and folder calls on real files and checks both the Windows-style code
 * returned and what is left on disk. Paths go in as UTF-16 through At, while the results are
 * examined through plain POSIX and std::filesystem calls, so the functions under test do not vouch
 * for themselves. Two rules recur: names that differ only in case count as the same file when
 * something would be created or replaced, and a failed call leaves no partial or temporary file
 * behind. Two tests fork, because file-size limits and fatal signals must stay out of the test
 * process.
 */
#include "kvplatform/kv_files.h"

#include "platform_test_util.h"
#include "support/kv_test_file_age.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>

namespace {

// Fixture with its own temporary folder. The test framework builds a new object for each test, so
// files made by one test cannot affect the next.
class Files : public ::testing::Test {
protected:
    TempFolder dir;
    std::u16string At(const std::string& name) const { return U16(dir / name); }

    // Names in the folder that the calls must not leave behind.
    std::vector<std::string> Leftovers() const {
        // Matches ".tmp" anywhere in the name, which is looser than KV_IsTemporaryFileName, so a
        // temporary file with a malformed name is still noticed.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            std::string name = e.path().filename().string();
            if (name.find(".tmp") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }
};

// Passes the text's size without a terminator, so an empty text writes an empty file and zero
// bytes inside a text are counted like others.
KV_DWORD Write(const std::u16string& path, KV_CreationMode mode, const std::string& text) {
    return KV_WriteWholeFile(path, mode, text.data(), text.size());
}

}  // namespace

TEST_F(Files, AppDataFolderFollowsXdgAndIsCreatedPrivate) {
    {
        // Neither xdg nor data exists yet, and the value ends in a slash. The call must create
        // both levels with mode 0700 and answer the path without that slash.
        ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg/data/").c_str());
        std::u16string path;
        ASSERT_EQ(KV_GetAppDataFolder(path), 0u);
        EXPECT_EQ(path, At("xdg/data"));
        EXPECT_EQ(ModeOf(dir / "xdg"), 0700u);
        EXPECT_EQ(ModeOf(dir / "xdg/data"), 0700u);
    }
    {
        // A relative XDG_DATA_HOME is ignored: $HOME/.local/share.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        // HOME points into the temporary folder too, so the fallback creates .local/share there
        // and leaves the real home of whoever runs the test alone.
        ScopedEnv home("HOME", dir.path().c_str());
        std::u16string path;
        ASSERT_EQ(KV_GetAppDataFolder(path), 0u);
        EXPECT_EQ(path, At(".local/share"));
        EXPECT_EQ(ModeOf(dir / ".local/share"), 0700u);
    }
    {
        // A file in the way is an error, never an empty or wrong path.
        PutFile(dir / "file", "x");
        ScopedEnv xdg("XDG_DATA_HOME", (dir / "file/data").c_str());
        // Starts with old text to show that the failing call clears the output and does not merely
        // leave it untouched.
        std::u16string path = u"stale";
        EXPECT_EQ(KV_GetAppDataFolder(path), KV_ERROR_PATH_NOT_FOUND);
        EXPECT_TRUE(path.empty());
    }
}

TEST_F(Files, FoldersAndExistence) {
    EXPECT_EQ(KV_CreateDirectory(At("Kelvore Software")), 0u);
    EXPECT_EQ(KV_CreateDirectory(At("Kelvore Software")), KV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(KV_CreateDirectory(At("missing/DUZ")), KV_ERROR_PATH_NOT_FOUND);
    // An empty path is reported like a missing parent folder.
    EXPECT_EQ(KV_CreateDirectory(u""), KV_ERROR_PATH_NOT_FOUND);

    // The profile folder's levels: each made when missing, an existing one left as it is.
    std::u16string path = U16(dir.path());
    // The path grows by one level per round because the call makes a single level: with a missing
    // parent it fails, as the check after the loop shows. The second call of each round meets the
    // folder just made and must still answer 0, where KV_CreateDirectory would answer
    // KV_ERROR_ALREADY_EXISTS.
    for (const char16_t* level : {u"/Kelvore Software", u"/DUZ", u"/Watermark"}) {
        path += level;
        EXPECT_EQ(KV_CreateFolderIfMissing(path), 0u);
        EXPECT_EQ(KV_CreateFolderIfMissing(path), 0u);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Kelvore Software/DUZ/Watermark"));
    EXPECT_EQ(KV_CreateFolderIfMissing(At("missing/DUZ")), KV_ERROR_PATH_NOT_FOUND);

    PutFile(dir / "New Profile.xml", "x");
    EXPECT_TRUE(KV_PathExists(At("Kelvore Software")));
    EXPECT_TRUE(KV_PathExists(At("New Profile.xml")));
    // KV_PathExists takes the case of a name literally, so this fails although "New Profile.xml"
    // is there; KV_FileExistsNoCase finds it, and finds folders as well.
    EXPECT_FALSE(KV_PathExists(At("new profile.XML")));
    EXPECT_TRUE(KV_FileExistsNoCase(At("new profile.XML")));
    EXPECT_TRUE(KV_FileExistsNoCase(At("KELVORE software")));
    EXPECT_FALSE(KV_FileExistsNoCase(At("New Profile(1).xml")));
    EXPECT_FALSE(KV_FileExistsNoCase(At("missing/New Profile.xml")));
}

TEST_F(Files, ListingIsSortedWithoutCaseAndSkipsUnusableNames) {
    // The last name holds the byte FF, which no UTF-8 text contains. It has no UTF-16 form, so the
    // listing must drop it and still succeed with the other five.
    for (const char* name : {"b.xml", "a.xml", "A.xml", "C", "\xC3\xA9.xml", "bad\xFF.xml"}) {
        PutFile(dir / name, "x");
    }
    // The loop made C as a file; it is swapped for a folder so that the listing has one entry with
    // isFolder set.
    std::filesystem::remove(dir / "C");
    std::filesystem::create_directory(dir / "C");
    std::vector<KV_FolderEntry> entries;
    ASSERT_EQ(KV_ListFolder(U16(dir.path()), entries), 0u);
    std::vector<std::u16string> names;
    for (const KV_FolderEntry& e : entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.isFolder, e.name == u"C");
    }
    // Folders are sorted among the files, not ahead of them. "A.xml" and "a.xml" are equal without
    // case, so their code units decide: A is 0x41 and a is 0x61.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A.xml", u"a.xml", u"b.xml", u"C", u"\u00E9.xml"}));
    // The vector still holds the five entries of the successful call, so the check that follows
    // proves that a failure empties it.
    EXPECT_EQ(KV_ListFolder(At("missing"), entries), KV_ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(entries.empty());
}

TEST_F(Files, WriteAndReadWholeFiles) {
    std::vector<uint8_t> data;
    // Create-new never replaces, not even a name in other case.
    EXPECT_EQ(Write(At("p.xml"), KV_CREATE_NEW, "first"), 0u);
    // The file system may keep p.xml and P.XML apart, so the refusal has to come from a comparison
    // without case.
    EXPECT_EQ(Write(At("P.XML"), KV_CREATE_NEW, "second"), KV_ERROR_FILE_EXISTS);
    EXPECT_EQ(Write(At("p.xml"), KV_CREATE_NEW, "second"), KV_ERROR_FILE_EXISTS);
    EXPECT_EQ(FileText(dir / "p.xml"), "first");
    EXPECT_FALSE(std::filesystem::exists(dir / "P.XML"));

    // Create-always replaces and keeps the file's permissions.
    chmod((dir / "p.xml").c_str(), 0640);
    // The new content must arrive with mode 0640 still in place, which would be lost if a
    // replacement file kept the mode it was created with.
    EXPECT_EQ(Write(At("p.xml"), KV_CREATE_ALWAYS, "replaced"), 0u);
    EXPECT_EQ(FileText(dir / "p.xml"), "replaced");
    EXPECT_EQ(ModeOf(dir / "p.xml"), 0640u);
    ASSERT_EQ(KV_ReadWholeFile(At("p.xml"), data), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), "replaced");

    // An empty file, and a file larger than one read.
    std::string big(300000, '\0');
    // Fills the buffer with varying bytes, so a block left as zeros or put a few bytes off would
    // show. For i = 1 the value is 7919 >> 3 = 989, stored as its low byte 0xDD.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7919 >> 3);
    }
    EXPECT_EQ(Write(At("empty"), KV_CREATE_ALWAYS, ""), 0u);
    EXPECT_EQ(Write(At("big"), KV_CREATE_NEW, big), 0u);
    ASSERT_EQ(KV_ReadWholeFile(At("empty"), data), 0u);
    EXPECT_TRUE(data.empty());
    ASSERT_EQ(KV_ReadWholeFile(At("big"), data), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), big);

    std::filesystem::create_directory(dir / "folder");
    // Nobody has the pipe open for writing, so an ordinary blocking open for reading would hang
    // the test here.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A missing file and a missing folder on the way to it give different codes; a folder and a
    // pipe both exist but are no regular files, so both are denied.
    struct Case {
        const char* what;
        KV_DWORD code;
    } failures[] = {
        {"missing.xml", KV_ERROR_FILE_NOT_FOUND},
        {"missing/p.xml", KV_ERROR_PATH_NOT_FOUND},
        {"folder", KV_ERROR_ACCESS_DENIED},
        {"pipe", KV_ERROR_ACCESS_DENIED},  // and no wait for a writer
    };
    for (const Case& c : failures) {
        // On the first round data still holds the 300000 bytes read above, so the emptiness check
        // shows that a failed read discards earlier content.
        EXPECT_EQ(KV_ReadWholeFile(At(c.what), data), c.code) << c.what;
        EXPECT_TRUE(data.empty());
    }
    EXPECT_EQ(Write(At("missing/p.xml"), KV_CREATE_ALWAYS, "x"), KV_ERROR_PATH_NOT_FOUND);
    // A folder must not be replaced by a file, even in create-always mode.
    EXPECT_EQ(Write(At("folder"), KV_CREATE_ALWAYS, "x"), KV_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

// A write that runs out of room fails and leaves the existing file as it was.
TEST_F(Files, FailedWriteLeavesTheOldFile) {
    std::string old(1000, 'o');
    ASSERT_EQ(Write(At("p.xml"), KV_CREATE_NEW, old), 0u);
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege, and the parent still has files to write.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal would kill the child at the limit; ignored, it lets the write
        // return an error that the code under test has to handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4096, 4096};  // files cannot grow past 4 KiB: writes fail with EFBIG
        setrlimit(RLIMIT_FSIZE, &limit);
        // The old file has 1000 bytes and the new text 10000, so the write breaks off after 4096.
        // Writing straight into p.xml would have destroyed the old content by then.
        KV_DWORD replace = Write(At("p.xml"), KV_CREATE_ALWAYS, std::string(10000, 'n'));
        KV_DWORD create = Write(At("q.xml"), KV_CREATE_NEW, std::string(10000, 'n'));
        // Failed expectations in the child would not reach the parent, so the exit code carries
        // the result. _exit also skips the exit handlers and stream buffers inherited from the
        // parent.
        _exit(replace == KV_ERROR_FILE_TOO_LARGE && create == KV_ERROR_FILE_TOO_LARGE ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(FileText(dir / "p.xml"), old);
    EXPECT_FALSE(std::filesystem::exists(dir / "q.xml"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

TEST_F(Files, CopyWithAndWithoutFailIfExists) {
    std::string content = "\xFF\xFE<\0?\0" + std::string(100000, 'z');
    PutFile(dir / "source.xml", content);
    PutFile(dir / "Target.xml", "old");
    // Target.xml exists in another case, which is enough for the copy to be refused.
    EXPECT_EQ(KV_CopyFile(At("source.xml"), At("target.XML"), true), KV_ERROR_FILE_EXISTS);
    EXPECT_EQ(KV_CopyFile(At("source.xml"), At("Target.xml"), true), KV_ERROR_FILE_EXISTS);
    EXPECT_EQ(FileText(dir / "Target.xml"), "old");
    EXPECT_EQ(KV_CopyFile(At("source.xml"), At("Target.xml"), false), 0u);
    EXPECT_EQ(FileText(dir / "Target.xml"), content);
    EXPECT_EQ(KV_CopyFile(At("source.xml"), At("new.xml"), true), 0u);
    EXPECT_EQ(FileText(dir / "new.xml"), content);

    std::filesystem::create_directory(dir / "folder");
    // The three failures have different causes: no source, a source that is a folder, and a target
    // folder that does not exist. None of them may leave an x.xml.
    EXPECT_EQ(KV_CopyFile(At("missing.xml"), At("x.xml"), false), KV_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KV_CopyFile(At("folder"), At("x.xml"), false), KV_ERROR_ACCESS_DENIED);
    EXPECT_EQ(KV_CopyFile(At("source.xml"), At("missing/x.xml"), false), KV_ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.xml"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

TEST_F(Files, RenameNeverReplaces) {
    PutFile(dir / "a.xml", "a");
    PutFile(dir / "B.xml", "b");
    // b.xml is free on disk, but B.xml belongs to another file and counts as the same name, so the
    // move is refused and both files keep their content.
    EXPECT_EQ(KV_MoveFile(At("a.xml"), At("b.xml")), KV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(KV_MoveFile(At("a.xml"), At("B.xml")), KV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(FileText(dir / "a.xml"), "a");
    EXPECT_EQ(FileText(dir / "B.xml"), "b");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.xml"));

    // The target matches the source's own name without case, so the check for an existing name
    // must make an exception for the file being moved.
    EXPECT_EQ(KV_MoveFile(At("a.xml"), At("A.xml")), 0u);  // a change of case of the same file
    EXPECT_EQ(FileText(dir / "A.xml"), "a");
    EXPECT_EQ(KV_MoveFile(At("A.xml"), At("c.xml")), 0u);
    EXPECT_EQ(FileText(dir / "c.xml"), "a");
    EXPECT_FALSE(std::filesystem::exists(dir / "A.xml"));
    // The previous move took A.xml away, so the source is now missing.
    EXPECT_EQ(KV_MoveFile(At("A.xml"), At("d.xml")), KV_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KV_MoveFile(At("c.xml"), At("missing/d.xml")), KV_ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, DeleteAndNames) {
    PutFile(dir / "a.xml", "a");
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(KV_DeleteFile(At("a.xml")), 0u);
    EXPECT_EQ(KV_DeleteFile(At("a.xml")), KV_ERROR_FILE_NOT_FOUND);
    // Deleting works on files; a folder is refused even when it is empty, as here.
    EXPECT_EQ(KV_DeleteFile(At("folder")), KV_ERROR_ACCESS_DENIED);
    EXPECT_EQ(KV_DeleteFile(At("missing/a.xml")), KV_ERROR_PATH_NOT_FOUND);

    // Names are UTF-8 on disk; units that cannot be a file name are refused.
    std::u16string name = U16(dir.path()) + u"/Pr\u00FCfung \u20AC\U0001D11E.xml";
    EXPECT_EQ(Write(name, KV_CREATE_NEW, "x"), 0u);
    // The literal is split after \xBC because the f of "fung" is a hex digit and would otherwise
    // be read as part of the escape.
    EXPECT_TRUE(std::filesystem::exists(dir / "Pr\xC3\xBC" "fung \xE2\x82\xAC\xF0\x9D\x84\x9E.xml"));
    // A high surrogate without its low half stands for no character and so has no valid UTF-8
    // form.
    std::u16string unpaired = At("a") + u'\xD800' + u".xml";
    // Passed on as a C string, this path would end at the zero and silently name the file "a"
    // instead.
    std::u16string zero = At("a") + u'\0' + u".xml";
    EXPECT_EQ(Write(unpaired, KV_CREATE_NEW, "x"), KV_ERROR_INVALID_NAME);
    EXPECT_EQ(Write(zero, KV_CREATE_NEW, "x"), KV_ERROR_INVALID_NAME);
    EXPECT_FALSE(KV_PathExists(zero));
}

// A writer killed midway leaves its temporary file; listings know it by its name, and it is
// cleared once it is a minute old.
TEST_F(Files, TemporaryFilesOfKilledWritesAreKnownAndClearedWhenStale) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal's default action writes a core dump; a core limit of 0 keeps that file from
        // appearing.
        rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        rlimit limit = {4096, 4096};  // the write past 4 KiB kills the writer (SIGXFSZ)
        setrlimit(RLIMIT_FSIZE, &limit);
        // SIGXFSZ keeps its default action here, unlike in the failed-write test, so the child
        // dies inside the write and has no chance to clean up. Reaching the _exit below would make
        // the parent's signal check fail.
        Write(At("p.xml"), KV_CREATE_ALWAYS, std::string(10000, 'n'));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    std::vector<std::string> left = Leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(KV_IsTemporaryFileName(U16(left[0]))) << left[0];

    // A temporary name is a dot, a non-empty file name, three fields separated by dots and a final
    // ".tmp"; the first two fields are numbers and the third is hexadecimal. Thus "13b8c84c"
    // passes as the third field, while "3G" does not. In ".p.xml.1.2.tmp" the last three fields
    // are "xml", "1" and "2", so the first is no number. The name the killed writer really left is
    // included as well.
    struct Case {
        std::string name;
        bool temporary;
    } cases[] = {
        {".New Profile.xml.11908.0.13b8c84c.tmp", true},
        {".values.reg.7.12.0.tmp", true},
        {left[0], true},
        {"New Profile.xml", false},
        {".New Profile.xml.tmp", false},
        {"notes.tmp", false},
        {".p.xml.1.2.tmp", false},
        {".p.xml.1.2.3G.tmp", false},
        {".p.xml.1.x.3.tmp", false},
        {"p.xml.1.2.3.tmp", false},
        {"..1.2.3.tmp", false},
        {".p.xml.1.2.3.tmp.xml", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KV_IsTemporaryFileName(U16(c.name)), c.temporary) << c.name;
        PutFile(dir / c.name, "x");
        // Each file gets the same age of 70 seconds, past the one-minute mark, so the ones that
        // survive the clearing are spared for their names and not for their age.
        ASSERT_TRUE(KV_TestBackdateFile((dir / c.name).c_str(), 70)) << c.name;
    }
    PutFile(dir / ".q.xml.5.0.ab.tmp", "being written");
    // This name has the temporary form, but at 50 seconds it may belong to a write still under
    // way, so it has to stay.
    ASSERT_TRUE(KV_TestBackdateFile((dir / ".q.xml.5.0.ab.tmp").c_str(), 50));

    EXPECT_EQ(KV_RemoveStaleTemporaryFiles(U16(dir.path())), 0u);
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.temporary) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / ".q.xml.5.0.ab.tmp")) << "younger than a minute";
    EXPECT_EQ(KV_RemoveStaleTemporaryFiles(At("missing")), KV_ERROR_PATH_NOT_FOUND);
}
